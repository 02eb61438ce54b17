// The result-set table's entries and the sessions they belong to.
#include "result_sets.h"
#include "conn.h"

#include <stdlib.h>

#include "request.h"

namespace {

// Lowest empty slot of the connection's table, or -1.
int lowest_free_slot(talvor_conn &c) {
  // The lowest empty slot is taken first, so a freed slot is reused before any higher one.
  for (int i = 0; i < result_set_slots; ++i)
    if (!c.sets[i]) return i;
  return -1;
}

}  // namespace

// The number counts the connects made on this connection, which tells entries of an earlier
// session apart from current ones.
void note_new_connection() { ++cur().connection_number; }

int close_server_set(int application_id, int set_id) {
  send_request(command_close_set, {application_id, set_id, 1, -1, ""});
  return read_reply(reply_ok);
}

int add_result_set(int application_id, int set_id, int form_id, int locked, int full_code) {
  talvor_conn &c = cur();
  int slot = lowest_free_slot(c);
  ResultSetEntry *entry = slot < 0 ? nullptr : (ResultSetEntry *)malloc(sizeof(ResultSetEntry));
  if (!entry) {
    // What becomes of this close changes nothing for the caller.
    close_server_set(application_id, set_id);
    c.error = slot < 0 ? full_code : talvor_err_memory;
    return -1;
  }
  entry->application_id = application_id;
  entry->set_id = set_id;
  entry->form_id = form_id;
  entry->locked = locked;
  entry->position = 1;
  entry->previous_position = 1;
  c.sets[slot] = entry;
  // The origin records the entry and its session, so later checks can tell it from an entry the
  // host program put in the slot.
  c.origins[slot].entry = entry;
  c.origins[slot].connection = c.connection_number;
  return slot;
}

void drop_result_set(int slot) {
  talvor_conn &c = cur();
  free(c.sets[slot]);
  c.sets[slot] = nullptr;
  c.origins[slot].entry = nullptr;
}

void drop_result_set_if_session_over(int slot, int connection_live) {
  talvor_conn &c = cur();
  const slot_origin &origin = c.origins[slot];
  // An empty slot, or an entry that origins did not record, is left alone.
  if (!c.sets[slot] || origin.entry != c.sets[slot]) return;
  // The entry is kept only while the connection is live and on the session the entry was made in.
  if (connection_live && origin.connection == c.connection_number) return;
  drop_result_set(slot);
}
