// The connect address: "host[:port[:port]]" made into the names of the
// command and notify connections.
#ifndef TALVOR_CORE_ADDRESS_H
#define TALVOR_CORE_ADDRESS_H

#include "comm_thread.h"

// Cuts `address` in place at its first two colons and fills the two name
// fields: "host:20000" and "host:20001" without a port, "host:p" and
// "host:p+1" with one, "host:p" and "host:q" with two (each port read as
// atoi reads it; anything after the second is ignored). 1 when both names
// fit whole; 0, with both fields emptied, when either would be cut.
int make_connection_names(char *address, char server[name_field_size], char notify[name_field_size]);

#endif
