// What every session of one server shares: settings, the catalog and the
// count of client slots in use.
#ifndef TALVOR_SERVER_SERVER_SHARED_H
#define TALVOR_SERVER_SERVER_SHARED_H

#include <stddef.h>

#include <atomic>
#include <mutex>
#include <string>

#include "catalog.h"
#include "frames.h"
#include "set_ids.h"
#include "client_slots.h"
#include "event_log.h"
#include "login_pacing.h"
#include "reply_room.h"
#include "users.h"

struct session_settings {
  int max_clients = 64;
  long progress_every = 10000;         // rows between progress replies of a search; 0: none
  int handshake_timeout_ms = 10000;    // the whole handshake of a connection
  int idle_timeout_ms = 0;             // a session silent this long ends; 0: never
  int transaction_timeout_ms = 30000;  // uncommitted changes older are rolled back; 0: never
  int busy_timeout_ms = 2000;          // wait for another session's transaction
  int program_timeout_ms = 10000;      // longest run of one server program
  size_t max_program_output = 16u * 1024u * 1024u;
  size_t max_sets = 4096;                         // record sets per session
  size_t max_session_rows = 16u * 1024u * 1024u;  // row ids a session's sets may hold
  size_t max_rows = 64u * 1024u * 1024u;          // row ids all sets together may hold
  size_t max_applications = 64;                   // open applications per session
  // After login, a request beyond these is read, dropped and refused (102).
  request_limits limits{10000, 64u * 1024u * 1024u, true};
  // Until one of its applications is logged in, a session's requests carry
  // a few short texts (handshake, application name, user, password), so
  // they get far less room than after; the smaller of the two applies.
  request_limits pre_login_limits{16, 16u * 1024u};
  password_cost password;  // of the hashes the server writes
  // The whole of a reply must be taken in by the client within this; 0: no limit.
  int send_timeout_ms = 30000;
};

struct server_shared {
  explicit server_shared(const std::string &data_dir) : cat(data_dir) {}
  session_settings settings;
  catalog cat;

  // A client slot belongs to a session through its handshake.
  client_slots slots;

  // Password hashing takes memory (tens of megabytes each): only a few run
  // at once, the others wait their turn.
  hashing_turns hashing{2};
  // Failed logins, paced per source address and per user.
  login_pacing pacing;

  // Large replies being sent, across every session.
  reply_room replies{256u * 1024u * 1024u};

  // Set ids are the server's, so an id from an ended session names nothing.
  set_id_pool set_ids;
  // Row ids held by every open set (and by searches under way).
  std::atomic<size_t> rows_held{0};

  // Connections, logins, refusals and ends of sessions (--verbose).
  event_log log;
};

#endif
