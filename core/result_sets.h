// The result-set table's entries and the sessions they belong to.
//
// A set lives on the server only as long as the session that made it. Each
// entry the operations make is recorded with the connection it was made on,
// so that a close which can no longer reach its set (the connection is gone,
// or a later connection's session does not know it) still gives the slot
// back instead of holding it for good.
#ifndef TALVOR_CORE_RESULT_SETS_H
#define TALVOR_CORE_RESULT_SETS_H

#include "state.h"

// Called by connect once a new connection is up: sets made before belong to
// an earlier session from now on.
void note_new_connection();

// Stores a new entry (position 1) in the lowest empty slot, recorded as made
// on the current connection. Returns the slot, or -1 with full_code (the
// table is full) or 2 (no memory); the server's set is then closed on the
// server again, since no handle could ever close it, and the code stays.
int add_result_set(int application_id, int set_id, int form_id, int locked, int full_code);

// Sends the close of a set (command 299) and reads its reply. 1 on reply 8,
// else code 7 and 0.
int close_server_set(int application_id, int set_id);

// Frees the slot and its entry after its set was closed.
void drop_result_set(int slot);

// After a close of handle was refused: frees the slot when its set's session
// is over, because the connection it was made on is no longer the current
// one or, with connection_live 0, no connection is live any more. Entries
// put in the table by anything other than the operations are left alone.
// The code is not touched.
void drop_result_set_if_session_over(int slot, int connection_live);

#endif
