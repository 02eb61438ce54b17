// One client session: its connection, the applications it opened (each
// with its own database connection, login and transaction) and its record
// sets. A session lives on one thread; only the catalog is shared.
#ifndef TALVOR_SERVER_SESSION_H
#define TALVOR_SERVER_SESSION_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "row_list.h"
#include "schema.h"
#include "users.h"

class socket_t;
class catalog;
struct sqlite3;
struct server_shared;

struct record_set {
  int id = 0;
  int app_id = 0;
  int form_id = -1;   // -1 until bound to a form
  std::string table;  // the form's table, schema spelling
  row_list rows;      // rowids in set order
  long current = -1;  // index of the current record, -1: none
  // A set made from a parent record holds only that record's subrecords.
  bool is_subset = false;
  parent_link link;  // link.child_table is table
  int64_t parent_rowid = 0;
  // The catalog's count of reused ids when the set found its records (and,
  // for a subset, when its parent record was found): a record inserted
  // under one of its ids since is another record.
  uint64_t found_epoch = 0;
  uint64_t parent_epoch = 0;
};

struct session;

struct app_context {
  int app_id = 0;
  std::string name;
  sqlite3 *db = nullptr;
  bool logged_in = false;
  std::string user;
  int level = 0;
  session *owner = nullptr;
  login_memo memo;  // the last login that succeeded here
  // Records created in the open transaction: if it ends without a commit
  // they never existed, and they leave the session's sets.
  std::vector<std::pair<std::string, int64_t>> created;
  // The highest id changed in each table in the open transaction, which
  // the commit writes to talvor_sequence.
  std::map<std::string, int64_t> ids_used;
  // The session's open transaction began then; one left open past the
  // transaction limit is rolled back, and the commit that follows refused.
  std::chrono::steady_clock::time_point transaction_began;
  bool transaction_expired = false;
};

struct session {
  server_shared *shared = nullptr;
  socket_t *sock = nullptr;
  long id = 0;
  std::string peer;      // the client's address, as logins are paced by it
  bool greeted = false;  // the first exchange was accepted
  bool handshake_done = false;
  bool holds_client_slot = false;
  // Raised when the handshake is through (the server counts connections
  // still in their handshake); may be null.
  std::atomic<bool> *through_handshake = nullptr;
  std::map<int, std::unique_ptr<app_context>> apps;
  // Declared before the sets, whose rows it counts, so it outlives them.
  row_account rows;
  std::map<int, record_set> sets;
  // ---- sending replies ----
  // The request loop's waiting (its housekeeping ends old transactions
  // during a send too); null outside the loop.
  read_timing *timing = nullptr;
  bool send_failed = false;    // a reply was not taken in: the session ends
  size_t reply_room_held = 0;  // of the server's reply memory, for this reply
};

// Runs a session until the client ends it or the connection fails, then
// rolls back what it left uncommitted and closes its databases. The socket
// stays the caller's.
void run_session(server_shared *shared, socket_t *sock, long id, std::atomic<bool> *through_handshake = nullptr,
                 const std::string &peer = std::string());

// Handles one request; *end is set when the session should end after the
// reply. Exposed for the dispatch of each group of commands.
reply dispatch(session &s, const request &req, bool *end);

// Rolls back every transaction of the session older than the transaction
// limit (their next commit is refused). Returns when the oldest one left
// reaches the limit, time_point::max() when none is open.
server_clock::time_point expire_transactions(session &s);

// Sends one progress reply (84) with a block: the count so far.
void send_progress(session &s, long long count);

// Sends a reply within the send deadline, ending old transactions while it
// waits. False when it was not taken in (the session must end).
bool send_in_time(session &s, const reply &r);

// Makes sure the session holds room for a reply of n bytes among the large
// replies being sent across the server (small ones need none). False when
// the room is taken: the reply is to be refused (102).
bool hold_reply_room(session &s, size_t n);

#endif
