// Subforms: the result set of a subset of the current record, the result set
// of its parent, and moving the current record under another parent.
#include <stdlib.h>

#include "conn.h"
#include "inner.h"
#include "request.h"
#include "result_sets.h"

namespace {

// Sends command (with the subset text when with_subset), records the set the
// server answers as a new result set and makes its first record current.
// Returns the new handle, or -1 (code in the connection's error).
int open_related_set(int handle, int command, bool with_subset, char *subset_name) {
  cur().error = talvor_ok;
  ResultSetEntry *source = require_entry(handle);
  if (!source || !require_connection() || !require_sendable({with_subset ? subset_name : nullptr})) return -1;
  if (with_subset)
    send_request(command, {source->application_id, source->set_id, subset_name});
  else
    send_request(command, {source->application_id, source->set_id});
  int set_id = 0, form_id = 0;
  if (!read_reply(reply_ok) || !read_number(&set_id) || !read_number(&form_id)) return -1;

  int slot = add_result_set(source->application_id, set_id, form_id, 0, talvor_err_subset_table_full);
  if (slot < 0) return -1;
  // The move reports its own code; the new handle is the result regardless.
  TalvorInnerSetCurrentPosition(slot, 1);
  return slot;
}

}  // namespace

// Handle of the result set of subset_name of the current record, or -1.
int TalvorInnerSubSet(int handle, char *subset_name) {
  return open_related_set(handle, command_subset, true, subset_name);
}

// Handle of the result set of the current record's parent, or -1.
int TalvorInnerParent(int handle) { return open_related_set(handle, command_parent, false, nullptr); }

// Moves the current record of handle under the target set's record (needs
// level 1); outcome in the connection's error.
void TalvorInnerReparent(int handle, char *subset_name, int target) {
  cur().error = talvor_ok;
  if (!require_level(1)) return;
  ResultSetEntry *entry = require_entry(handle);
  if (!entry) return;
  ResultSetEntry *target_entry = require_entry(target);
  if (!target_entry || !require_connection() || !require_sendable({subset_name})) return;
  send_request(command_reparent, {entry->application_id, entry->set_id, subset_name, target_entry->set_id});
  if (!read_reply(reply_ok)) return;
  send_follow_up(entry->application_id);
}
