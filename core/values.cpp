// Field values of the current record: reading one and writing one.
#include <stdlib.h>

#include "conn.h"
#include "inner.h"
#include "request.h"
#include "stringarray.h"

namespace {
const char absent_value_mark = 27;  // ESC: the field has no value
}

// A new text holding the field's value; a new empty text when the value is
// absent or the call failed (code in the connection's error). Null only when memory
// runs out.
char *TalvorInnerGetValue(int handle, char *field) {
  cur().error = talvor_ok;
  ResultSetEntry *entry = require_entry(handle);
  if (!entry || !require_connection() || !require_sendable({field})) return empty_text();
  send_request(command_get_value, {entry->application_id, entry->set_id, 0, field});
  if (!read_reply(reply_value)) return empty_text();
  // All three blocks are read even when one is missing, so the reply is
  // consumed whole.
  int unused = 0;
  read_number(&unused);
  read_number(&unused);
  char *value = read_text_block();
  if (!value) {
    cur().error = talvor_err_missing_block;
    return empty_text();
  }
  if (value[0] == absent_value_mark) {
    free(value);
    return empty_text();
  }
  return value;
}

// Writes the field of the current record; outcome in the connection's error. The value
// text is trimmed in place before it is sent.
void TalvorInnerSetValue(int handle, char *field, char *value) {
  cur().error = talvor_ok;
  if (!require_level(1)) return;
  ResultSetEntry *entry = require_entry(handle);
  if (!entry || !require_connection()) return;
  strip_leading_trailing_spaces(value);
  if (!require_sendable({field, value})) return;
  send_open_request(command_set_value, {1, entry->application_id, entry->set_id, field, value});
  if (!read_reply(reply_ok)) return;
  send_follow_up(entry->application_id);
}
