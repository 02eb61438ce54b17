// Record editing: adding a record to the set's form, taking the current
// record out of the set, deleting it.
#include "conn.h"
#include "inner.h"
#include "request.h"

// Adds a new record (needs level 1); outcome in the connection's error.
void TalvorInnerCreateNewRecord(int handle) {
  cur().error = talvor_ok;
  if (!require_level(1)) return;
  ResultSetEntry *entry = require_entry(handle);
  if (!entry || !require_connection()) return;
  send_request(command_create_record, {entry->application_id, entry->set_id, entry->form_id});
  if (!read_reply(reply_ok)) return;
  send_follow_up(entry->application_id);
}

// Takes the current record out of the result set; outcome in the connection's error.
void TalvorInnerRemoveRecord(int handle) {
  cur().error = talvor_ok;
  ResultSetEntry *entry = require_entry(handle);
  if (!entry || !require_connection()) return;
  send_request(command_remove_record, {entry->application_id, entry->set_id});
  read_reply(reply_ok);
}

// Deletes the current record (needs level 2) and stores the lock state the
// server reports; outcome in the connection's error.
void TalvorInnerDeleteRecord(int handle) {
  cur().error = talvor_ok;
  if (!require_level(2)) return;
  ResultSetEntry *entry = require_entry(handle);
  if (!entry || !require_connection()) return;
  send_request(command_delete_record, {entry->application_id, entry->set_id});
  int unused = 0, locked = 0;
  if (!read_reply(reply_ok) || !read_number(&unused) || !read_number(&locked)) return;
  entry->locked = locked;
}
