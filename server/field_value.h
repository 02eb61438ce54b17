// Reading one field's value for a get-value reply, copied once.
//
// A text or blob is read from the database straight into the reply's
// string, never materialised by SQLite first, and only after the room for
// it has been granted: a value that is refused costs no memory at all.
#ifndef TALVOR_SERVER_FIELD_VALUE_H
#define TALVOR_SERVER_FIELD_VALUE_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

struct sqlite3;

enum field_read_result {
  field_read = 1,
  field_missing = 0,  // no such row (or column)
  field_refused = -1  // room(n) refused the value's n bytes
};

// Reads column (empty: the rowid) of row rowid in table: *type gets
// SQLite's storage class (1 integer, 2 real, 3 text, 4 blob, 5 absent)
// and *bytes the value as sqlite3_value_text gives it (empty when absent).
// room(n) is asked before a text or blob of n bytes is copied.
int read_field_value(sqlite3 *db, const std::string &table, const std::string &column, int64_t rowid,
                     const std::function<bool(size_t)> &room, int *type, std::string *bytes);

#endif
