// The connect address made into the two connection names.
#include "address.h"

#include <stdio.h>

#include "request.h"

namespace {

enum { default_port = 20000 };

// Splits "host[:port[:port]]" in place: the host ends at the first ':',
// each port is read as atoi reads it. Returns the number of ports (0..2).
int split_address(char *copy, int ports[2]) {
  int found = 0;
  for (char *p = copy; *p && found < 2; ++p) {
    if (*p != ':') continue;
    ports[found++] = read_int(p + 1);
    *p = '\0';
  }
  return found;
}

}  // namespace

int make_connection_names(char *address, char server[name_field_size], char notify[name_field_size]) {
  int ports[2] = {0, 0};
  int found = split_address(address, ports);
  int command_port = found >= 1 ? ports[0] : default_port;
  // The notify port of "host:p" is p + 1, in the unsigned arithmetic that
  // cannot overflow, then shown as the int it wraps to.
  int notify_port = found == 2 ? ports[1] : (int)((unsigned)command_port + 1u);
  int a = snprintf(server, name_field_size, "%s:%d", address, command_port);
  int b = snprintf(notify, name_field_size, "%s:%d", address, notify_port);
  if (a >= 0 && a < name_field_size && b >= 0 && b < name_field_size) return 1;
  server[0] = '\0';
  notify[0] = '\0';
  return 0;
}
