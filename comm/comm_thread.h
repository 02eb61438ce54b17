// The communications thread: connects to the server, performs the
// handshake, opens the notify connection, then relays every command of the
// command pipe to the server and the final reply back to the reply pipe,
// dropping progress replies.
//
// The thread owns the values below, the default link's (comm_link): the
// connect operation fills the two names before it starts a thread, and
// reads the counters; the thread sets them as it comes up and goes down.
#ifndef TALVOR_COMM_COMM_THREAD_H
#define TALVOR_COMM_COMM_THREAD_H

#include <atomic>

#include "channel.h"
#include "talvor/export.h"

enum { name_field_size = 1024 };

// "host:port" of the command and the notify connection.
TALVOR_EXPORT extern char server_name[name_field_size];
TALVOR_EXPORT extern char notify_server_name[name_field_size];
// The thread's start argument; its value is not used.
TALVOR_EXPORT extern int client_is_local;
// 1 once a thread has come up; set back to 0 by the disconnect.
TALVOR_EXPORT extern std::atomic<int> global_active_connection;
// The number of relays serving the pipes.
TALVOR_EXPORT extern std::atomic<int> active_com;

struct comm_session;

// Why the newest connect of a link failed, as its thread saw it.
enum connect_cause {
  connect_ok = 0,
  connect_bad_address,        // the address could not be parsed or resolved
  connect_name_not_found,     // the host name is unknown
  connect_refused,            // nothing listens there
  connect_unreachable,        // no route, network down, host unreachable
  connect_failed,             // the connection failed otherwise (detail: the system's text)
  connect_handshake_refused,  // the server refused every hello (full)
  connect_version_refused,    // the server refused the client's version
  connect_no_answer,          // the server accepted but never answered the hello
  connect_notify_failed,      // the notify connection failed
  connect_abandoned           // the connect stopped waiting first
};

// Everything of one connection below the core: its channel, the names it
// connects to, the state of its communications thread, and what can end a
// waiting call at once. The default link's names and counters are the
// exported variables above; every other connection's are its own
// (owned_link). Links are listed, so that a forked child forgets them all.
struct comm_link {
  channel *ch;
  char *server_name;  // name_field_size bytes each
  char *notify_name;
  std::atomic<int> *active_connection;
  std::atomic<int> *active_com;
  comm_session *newest;  // the session of the latest start, under the state lock
  comm_link *next;       // the list of every link

  // The open command socket while a relay serves it (-1 otherwise), and the
  // kicks in progress: see link_kick.
  std::atomic<long> kick_socket;
  std::atomic<int> kickers;
  std::atomic<int> kicked;  // the reason of the last kick, until taken

  // What the newest connect saw, set by its thread under the state lock:
  // read with link_connect_outcome.
  int cause;
  int attempts;
  char detail[160];
};

// The link of the exported variables, the default connection's.
comm_link &default_link();

// A link whose channel, names and counters are its own. Destroying it
// detaches any thread still running for it, which then ends on its own.
struct owned_link : comm_link {
  owned_link();
  ~owned_link();
  owned_link(const owned_link &) = delete;
  owned_link &operator=(const owned_link &) = delete;

 private:
  owned_channel channel_;
  char names_[2][name_field_size];
  std::atomic<int> counters_[2];
};

// Starts a thread for the link's channel and names, taking over the
// channel's thread-side streams. 0 when it started, -1 when it could not
// (nothing then runs). The no-argument form uses the default link.
int create_server_task(comm_link &link);
TALVOR_EXPORT int create_server_task();
// How the newest thread started, as seen by the connect wait.
enum com_start_outcome {
  com_start_serving = 1,    // the relay serves the pipes
  com_start_failed = 0,     // the thread gave up (address, handshake, notify)
  com_start_timed_out = -1  // still trying: it has been told to give up
};
// Waits up to timeout_ms for the thread started by create_server_task.
int wait_for_thread_start(comm_link &link, int timeout_ms);
// Waits up to timeout_ms for the link's active_com to fall to 0 or below. 1
// when it did.
int wait_for_threads_to_end(comm_link &link, int timeout_ms);
inline int wait_for_threads_to_end(int timeout_ms) { return wait_for_threads_to_end(default_link(), timeout_ms); }
// 1 while a relay serves the link's channel.
int connection_serving(comm_link &link);
inline int connection_serving() { return connection_serving(default_link()); }
// The cause, attempts and system text of the newest connect's failure
// (connect_ok when it came up), copied under the state lock.
int link_connect_outcome(comm_link &link, int *attempts, char *detail, size_t detail_size);
// The body of server(): a session over the default channel and names, run
// on the calling thread.
int serve_current_channel();

// Ends the link's session at once, as if the server had broken the
// connection: its command socket is shut down, which wakes the relay from
// any wait, and the relay then closes its pipe ends, which wakes a caller
// waiting on them. reason is kept for link_take_kick (the first reason wins
// until taken). Does nothing while no relay serves the link. Async-signal-
// safe on POSIX: it makes only lock-free atomic operations and one
// shutdown(2) call.
void link_kick(comm_link &link, int reason);
// The reason of a kick since the last take, or 0; clears it.
int link_take_kick(comm_link &link);

// The pause between the tries of a refused connection (POSIX; ten seconds
// as designed). For tests, which cannot sit out the design's pauses.
void set_connect_pause_ms(long long ms);

#endif
