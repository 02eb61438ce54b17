// The result-set table's entries and the sessions they belong to.
#include "result_sets.h"

#include <stdlib.h>

#include "request.h"

namespace {

// Counts the connections made; 0 before the first.
unsigned connection_number = 0;

// The connection each slot's entry was made on. It speaks for the slot only
// while entry is the one the slot holds: a host program may put entries in
// the exported table itself, and those carry no session.
struct slot_origin {
  const ResultSetEntry *entry;
  unsigned connection;
};
slot_origin origins[result_set_slots];

// Lowest empty slot of ResultSet, or -1.
int lowest_free_slot() {
  for (int i = 0; i < result_set_slots; ++i)
    if (!ResultSet[i]) return i;
  return -1;
}

}  // namespace

void note_new_connection() { ++connection_number; }

int close_server_set(int application_id, int set_id) {
  send_request(command_close_set, {application_id, set_id, 1, -1, ""});
  return read_reply(reply_ok);
}

int add_result_set(int application_id, int set_id, int form_id, int locked, int full_code) {
  int slot = lowest_free_slot();
  ResultSetEntry *entry = slot < 0 ? nullptr : (ResultSetEntry *)malloc(sizeof(ResultSetEntry));
  if (!entry) {
    // What becomes of this close changes nothing for the caller.
    close_server_set(application_id, set_id);
    global_error = slot < 0 ? full_code : talvor_err_memory;
    return -1;
  }
  entry->application_id = application_id;
  entry->set_id = set_id;
  entry->form_id = form_id;
  entry->locked = locked;
  entry->position = 1;
  entry->previous_position = 1;
  ResultSet[slot] = entry;
  origins[slot].entry = entry;
  origins[slot].connection = connection_number;
  return slot;
}

void drop_result_set(int slot) {
  free(ResultSet[slot]);
  ResultSet[slot] = nullptr;
  origins[slot].entry = nullptr;
}

void drop_result_set_if_session_over(int slot, int connection_live) {
  const slot_origin &origin = origins[slot];
  if (!ResultSet[slot] || origin.entry != ResultSet[slot]) return;
  if (connection_live && origin.connection == connection_number) return;
  drop_result_set(slot);
}
