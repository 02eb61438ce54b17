// A connection of the client core: everything one connection owns (its
// link below the core, its last error, user level, result-set table and the
// reply being read), and the connection the running call acts on.
//
// The default connection's error, user level and table are the exported
// variables of state.h, so programs that read those keep seeing it; every
// connection opened with talvor_open has its own.
#ifndef TALVOR_CORE_CONN_H
#define TALVOR_CORE_CONN_H

#include <atomic>

#include "comm_thread.h"
#include "framing.h"
#include "state.h"

// The connection each result-set slot's entry was made on. It speaks for
// the slot only while entry is the one the slot holds: a host program may
// put entries in the exported table itself, and those carry no session.
struct slot_origin {
  const ResultSetEntry *entry;
  unsigned connection;
};

struct talvor_conn {
  comm_link &link;
  int &error;
  int &user_level;
  ResultSetEntry **sets;  // result_set_slots entries
  char *app_filename;     // name_field_size bytes

  // Held for a whole call: calls on one connection from several threads
  // take turns.
  platform_lock call_lock;
  std::atomic<int> in_call;  // 1 while a call holds call_lock

  int connect_timeout_ms;       // how long a connect waits for its thread
  std::atomic<int> connecting;  // 1 while a connect waits: its message is live
  int call_timeout_ms;          // 0: a call waits as long as the server takes

  // The reply being read (request.cpp).
  block_list reply_left;
  int last_reply_arrived;
  int reason_pending;  // the reply was a refusal: its last block is the reason

  // Connections made on this connection, and where each slot's set was made
  // (result_sets.cpp).
  unsigned connection_number;
  slot_origin origins[result_set_slots];

  // The last failure in words, and the server's reply code behind a 7.
  platform_lock message_lock;
  char message[640];
  char reason[320];
  int server_code;

  talvor_conn *next_conn;  // the list of every connection

  talvor_conn(comm_link &l, int &e, int &level, ResultSetEntry **s, char *app);
  ~talvor_conn();
  talvor_conn(const talvor_conn &) = delete;
  talvor_conn &operator=(const talvor_conn &) = delete;
};

// The process's default connection: the design's functions act on it.
talvor_conn &default_conn();

// A new connection whose state is its own, not connected; null when memory
// runs out.
talvor_conn *conn_new();
// Ends a connection: closes its result sets on the server, disconnects, and
// frees it unless it is the default connection. Takes its call lock.
void conn_end(talvor_conn *c);

// The connection of the call running on this thread; the default connection
// outside a call.
talvor_conn &cur();

// Holds c for one call: takes its call lock, makes it this thread's current
// connection, and clears its message. When the call ends, a kick (timeout or
// cancel) that broke it turns its code into 20 or 21, a failure without a
// message of its own is described, and the lock is released.
class conn_call {
 public:
  conn_call(talvor_conn &c, const char *operation, bool resets_message = true);
  ~conn_call();
  conn_call(const conn_call &) = delete;
  conn_call &operator=(const conn_call &) = delete;

 private:
  talvor_conn &c_;
  talvor_conn *outer_;
  const char *operation_;
  bool resets_;
};

// Copies the connection's message into out (size bytes, cut to fit). While
// a connect on c waits, what it has met so far instead: another thread
// learns of a refusal at once, though the tries go on.
void copy_message(talvor_conn &c, char *out, size_t size);
// What the connect waiting on c has met so far (connection.cpp).
void describe_connect_progress(talvor_conn &c, char *out, size_t size);

// Sets the connection's message (printf-style), replacing any earlier one.
void set_message(talvor_conn &c, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#endif
