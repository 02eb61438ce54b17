// Printing the records of a result set in the session's output format.
#ifndef TALVOR_EXAMPLES_TALVOR_TABLE_H
#define TALVOR_EXAMPLES_TALVOR_TABLE_H

#include <string>
#include <vector>

#include "session.h"

// Prints records 1..min(total, limit) of the set (limit <= 0: all) with the
// given fields as columns, moving through them, then moves back to the
// record that was current before. A table has the record number as its
// first column; the other formats hold the fields only. True when every
// record was read; on a failure prints why (as `command`) and returns false.
bool print_records(session &s, const std::string &command, int handle, const std::vector<std::string> &fields,
                   long limit);

#endif
