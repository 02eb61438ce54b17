// The communications thread: the session's life (connecting, the handshake,
// the notify connection, ending); the relay it runs is relay.cpp's.
#include "comm_thread.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "channel.h"
#include "platform.h"
#include "protocol.h"
#include "relay.h"
#include "sockcompat.h"
#include "sockloops.h"
#include "sockio.h"
#ifndef _WIN32
#include "unisock.h"
#endif
#include "wire.h"

char server_name[name_field_size];
char notify_server_name[name_field_size];
int client_is_local = 0;
std::atomic<int> global_active_connection{0};
std::atomic<int> active_com{0};

namespace {

#ifdef _WIN32
// Windows retries only a refused connection, and sooner.
enum { connect_attempts = 10, connect_pause_seconds = 1, handshake_rejections = 10 };
#else
enum { connect_attempts = 10, connect_pause_seconds = 10, handshake_rejections = 10 };
#endif
// A server that accepts but never answers the handshake must not hold the
// thread for ever: each handshake reply is awaited this long.
enum { handshake_reply_seconds = 10 };

// The pause between tries of a refused connection; tests shorten it.
long long connect_pause_ms = connect_pause_seconds * 1000LL;

enum session_state { starting, serving, failed, ended };

enum { command_socket, notify_socket };

}  // namespace

// Shared by a thread and the connect that started it; the last one to let
// go deletes it. Every session is listed while it exists.
struct comm_session {
  int refs;
  session_state state;
  bool abandoned;            // the connect stopped waiting: stop at the next step
  comm_link *link;           // null once the link is gone
  channel_thread_ends ends;  // until the thread closes them
  socket_t *sockets[2];      // the thread's open sockets, for a forked child
  comm_session *next;
  // Why the connect failed, for the link (connect_ok while it has not).
  int cause;
  int attempts;
  char detail[160];
  char server[name_field_size];
  char notify[name_field_size];
};

namespace {

typedef comm_session session;

// Statically initialised and never destroyed: a detached thread may still
// use them while the process runs its exit-time destructors.
platform_lock state_lock = PLATFORM_LOCK_INIT;
platform_cond state_changed = PLATFORM_COND_INIT;
session *sessions;  // every session, linked through next
// Every link but the default, which the fork handler knows by name.
comm_link *links;

// Holds state_lock for one scope.
struct state_guard {
  state_guard() { lock_acquire(&state_lock); }
  ~state_guard() { lock_release(&state_lock); }
  state_guard(const state_guard &) = delete;
  state_guard &operator=(const state_guard &) = delete;
};

// Waits, holding state_lock, until done() or until timeout_ms have passed.
// Returns done().
template <typename Predicate>
bool wait_state(int timeout_ms, Predicate done) {
  long long deadline = monotonic_ms() + timeout_ms;
  while (!done() && monotonic_ms() < deadline) cond_wait_until(&state_changed, &state_lock, deadline);
  return done();
}

void release(session *s) {
  bool last;
  {
    state_guard guard;
    last = --s->refs == 0;
    if (last) {
      for (session **p = &sessions; *p; p = &(*p)->next) {
        if (*p == s) {
          *p = s->next;
          break;
        }
      }
    }
  }
  if (last) delete s;
}

// The link's counters, under the state lock; nothing when it is gone.
void count_active(session *s, int delta) {
  if (s->link) *s->link->active_com += delta;
}

void set_state(session *s, session_state state, int active_delta) {
  {
    state_guard guard;
    s->state = state;
    count_active(s, active_delta);
    if (state == failed && s->link && s->link->newest == s) {
      s->link->cause = s->cause;
      s->link->attempts = s->attempts;
      snprintf(s->link->detail, sizeof s->link->detail, "%s", s->detail);
    }
  }
  cond_broadcast(&state_changed);
}

// Notes why the connect failed. The first cause noted stands, except that
// a refusal met on the way gives way to what ended the tries, unless that
// was only the wait running out.
void note_failure(session *s, int cause, const char *detail = "") {
  state_guard guard;
  if (s->cause == connect_refused ? cause == connect_abandoned : s->cause != connect_ok) return;
  s->cause = cause;
  snprintf(s->detail, sizeof s->detail, "%s", detail);
}

// The cause of a socket that did not connect.
int socket_failure_cause(socket_t *sock, const char *address, char *detail, size_t size) {
  sock->get_error_text(detail, size);
  detail[size - 1] = '\0';
  long err = sock->get_err();
#ifdef _WIN32
  if (err == WSAECONNREFUSED) return connect_refused;
  if (err == WSAENETUNREACH || err == WSAEHOSTUNREACH || err == WSAENETDOWN || err == WSAEHOSTDOWN)
    return connect_unreachable;
  if (err == WSAETIMEDOUT) return connect_failed;
#else
  if (err == ECONNREFUSED || err == ENOENT) return connect_refused;
  if (err == ENETUNREACH || err == EHOSTUNREACH || err == ENETDOWN || err == EHOSTDOWN) return connect_unreachable;
#endif
  if (err == tcp_connection_failed) return connect_refused;
  if (err == tcp_bad_address) {
    // An address whose host is a name (not digits and dots) failed to
    // resolve; anything else is not an address at all.
    const char *colon = strchr(address, ':');
    size_t host_len = colon ? (size_t)(colon - address) : strlen(address);
    bool numeric = host_len > 0;
    for (size_t i = 0; i < host_len; ++i)
      if (!(address[i] == '.' || (address[i] >= '0' && address[i] <= '9'))) numeric = false;
    return numeric || host_len == 0 ? connect_bad_address : connect_name_not_found;
  }
  return connect_failed;
}

bool abandoned(session *s) {
  state_guard guard;
  return s->abandoned;
}

void drop(socket_t *&sock) {
  if (sock) {
    sock->close();
    delete sock;
    sock = nullptr;
  }
}

// Lists sock as the session's socket of that kind (none when it failed);
// drop unlists it before closing it.
void hold(session *s, int kind, socket_t *&sock) {
  state_guard guard;
  s->sockets[kind] = sock && sock->is_ok() ? sock : nullptr;
}
void drop(session *s, int kind, socket_t *&sock) {
  {
    state_guard guard;
    s->sockets[kind] = nullptr;
  }
  drop(sock);
}

// Connects to address. A refused connection is tried connect_attempts
// times with a pause between tries; the pause ends at once when the connect
// that started the thread stops waiting for it, and then nothing more is
// tried (null). Else the socket, to be checked with is_ok(), or null.
socket_t *connect_to(session *s, const char *address) {
#ifdef _WIN32
  // The socket's own tries (1 s apart) end within the connect's wait.
  (void)s;
  return socket_t::connect(address, socket_t::sock_global_domain, connect_attempts, connect_pause_seconds);
#else
  for (int attempt = 1;; ++attempt) {
    if (abandoned(s)) return nullptr;
    socket_t *sock = socket_t::connect(address, socket_t::sock_global_domain, 1, 0);
    bool refused = !sock->is_ok() && sock->get_err() == unix_socket::connection_failed;
    {
      state_guard guard;
      // Every try of the session counts, reconnects after a refused
      // handshake included.
      ++s->attempts;
      if (refused && s->cause == connect_ok) s->cause = connect_refused;
      // Said at once: a reader of the link sees the refusal while the
      // tries go on.
      if (refused && s->link && s->link->newest == s) {
        s->link->cause = connect_refused;
        s->link->attempts = s->attempts;
        snprintf(s->link->detail, sizeof s->link->detail, "connection refused");
      }
    }
    if (!refused || attempt >= connect_attempts) return sock;
    drop(sock);
    state_guard guard;
    long long until = monotonic_ms() + connect_pause_ms;
    while (!s->abandoned && monotonic_ms() < until) cond_wait_until(&state_changed, &state_lock, until);
  }
#endif
}

enum { no_answer = -1 };

// Sends one handshake request with its one text block; returns the reply
// code, 0 when the connection failed, no_answer when the server kept silent
// for the whole wait.
int exchange(socket_t *sock, int command, const char *text, int len) {
  write_command_to_net(sock, command, 1);
  s_write(sock, const_cast<char *>(text), len);
  sock->buffered_flush();
  if (!sock->is_ok()) return 0;
  char header[command_header_size];
  long got = sock->read(header, sizeof header, sizeof header, handshake_reply_seconds);
  if (got >= 0 && got < (long)sizeof header && sock->is_ok()) return no_answer;
  if (got != (long)sizeof header) return 0;
  int code = 0, count = 0;
  if (!decode_command_header(header, &code, &count)) return 0;
  return code;
}

// Connects and shakes hands. The command socket, or null after printing
// why not.
socket_t *open_command_connection(session *s) {
  const char *address = s->server;
  socket_t *sock = connect_to(s, address);
  if (!sock) {
    // Nobody waits for a thread that was told to give up.
    if (!abandoned(s)) fputs("Failed to connect to server\n", stderr);
    note_failure(s, connect_abandoned);
    return nullptr;
  }
  if (!sock->is_ok()) {
    char text[160];
    int cause = socket_failure_cause(sock, address, text, sizeof text);
#ifdef _WIN32
    // The socket's own tries end with "failed to connect" after the last
    // refusal.
    if (cause == connect_refused) {
      state_guard guard;
      s->attempts += connect_attempts;
    }
#endif
    fprintf(stderr, "Connection to server failed: %s\n", text);
    note_failure(s, cause, text);
    drop(sock);
    return nullptr;
  }
  hold(s, command_socket, sock);
  int rejections = 0;
  while (rejections < handshake_rejections) {
    if (abandoned(s)) {
      // Nobody waits for this connection any more.
      note_failure(s, connect_abandoned);
      drop(s, command_socket, sock);
      return nullptr;
    }
    int answer = exchange(sock, command_hello, handshake_hello_text, sizeof handshake_hello_text);
    if (answer == no_answer) {
      // A server that does not answer at all is not full: asking again
      // would only hold the thread for longer than anyone waits for it.
      note_failure(s, connect_no_answer);
      drop(s, command_socket, sock);
      return nullptr;
    }
    if (answer != reply_ok) {
      // Rejected (the server may be full): reconnect and try again.
      ++rejections;
      drop(s, command_socket, sock);
      sock = connect_to(s, address);
      hold(s, command_socket, sock);
      if (!sock && abandoned(s)) {
        note_failure(s, connect_abandoned);
        return nullptr;
      }
      if (!sock || !sock->is_ok()) rejections = handshake_rejections;
      continue;
    }
    if (exchange(sock, command_version, handshake_version_text, sizeof handshake_version_text) == reply_ok) return sock;
    // A version the server does not take will not change by asking again.
    fputs("Failed to connect to server - clients/server version missmatch.\n", stderr);
    note_failure(s, connect_version_refused);
    drop(s, command_socket, sock);
    return nullptr;
  }
  fputs("Failed to connect to server - too many clients.\n", stderr);
  note_failure(s, connect_handshake_refused);
  drop(s, command_socket, sock);
  return nullptr;
}

int run_session(session *s) {
  socket_t *sock = open_command_connection(s);
  socket_t *notify = sock ? connect_to(s, s->notify) : nullptr;
  hold(s, notify_socket, notify);
  if (sock && (!notify || !notify->is_ok())) {
    char text[160] = "";
    if (notify) {
      notify->get_error_text(text, sizeof text);
      text[sizeof text - 1] = '\0';
    }
    note_failure(s, notify ? connect_notify_failed : connect_abandoned, text);
  }
  if (notify && !notify->is_ok()) drop(notify);

  bool serve = false;
  if (sock && notify) {
    state_guard guard;
    serve = !s->abandoned && s->link;
    if (serve) {
      s->state = serving;
      *s->link->active_connection = 1;
      *s->link->active_com += 1;
      s->link->kick_socket = sock->MyGetActual();
    } else {
      s->cause = connect_abandoned;
    }
  }
  int result = 0;
  if (serve) {
    cond_broadcast(&state_changed);
    result = run_relay(s->ends, sock);
    // No kick may reach the socket once it is closed: its number could
    // belong to another file by then. A kick in progress is let finish.
    state_guard guard;
    if (s->link) {
      s->link->kick_socket = -1;
      while (s->link->kickers.load() > 0) {
      }
    }
  }
  drop(s, command_socket, sock);
  drop(s, notify_socket, notify);
  channel_thread_ends ends;
  {
    state_guard guard;
    ends = s->ends;
    s->ends = channel_thread_ends{};
  }
  close_thread_ends(&ends);
  set_state(s, serve ? ended : failed, serve ? -1 : 0);
  return result;
}

#ifndef _WIN32
// A forked child has only the thread that called fork: the parent's
// communications threads, and the connection they serve, stay with the
// parent. The child forgets them without touching them: no byte of its
// copies of the buffers reaches the parent's pipes, no disconnect is sent,
// and its copies of the pipes and sockets are closed, so that the parent
// sees the end of a pipe or a connection when it closes its own. The child
// may then connect anew.
void before_fork() { lock_acquire(&state_lock); }
void after_fork_in_parent() { lock_release(&state_lock); }
void after_fork_in_child() {
  lock_reset(&state_lock);
  cond_reset(&state_changed);
  // The sessions' threads do not exist here: their sessions are left, not
  // freed.
  for (session *s = sessions; s; s = s->next) {
    discard_thread_ends(&s->ends);
    for (socket_t *sock : s->sockets)
      if (sock) sock->close();
  }
  sessions = nullptr;
  for (comm_link *link = &default_link(); link; link = link == &default_link() ? links : link->next) {
    link->newest = nullptr;
    *link->active_com = 0;
    *link->active_connection = 0;
    link->kick_socket = -1;
    link->kickers = 0;
    link->kicked = 0;
  }
  channel_forget_after_fork();
}
#endif

// A session over the link's channel and names, held by refs owners; it
// takes over the channel's thread-side streams. Null when out of memory.
session *new_session(comm_link &link, int refs) {
#ifndef _WIN32
  watch_forks(before_fork, after_fork_in_parent, after_fork_in_child);
#endif
  session *s = new (std::nothrow) session();
  if (!s) return nullptr;
  s->refs = refs;
  s->state = starting;
  s->abandoned = false;
  s->sockets[command_socket] = s->sockets[notify_socket] = nullptr;
  s->link = &link;
  s->cause = connect_ok;
  s->attempts = 0;
  s->detail[0] = '\0';
  snprintf(s->server, sizeof s->server, "%s", link.server_name);
  snprintf(s->notify, sizeof s->notify, "%s", link.notify_name);
  state_guard guard;
  s->ends = take_thread_ends(*link.ch);
  s->next = sessions;
  sessions = s;
  return s;
}

int thread_entry(int *arg) {
  session *s = reinterpret_cast<session *>(arg);
  run_session(s);
  release(s);
  return 0;
}

}  // namespace

comm_link &default_link() {
  static comm_link link = {&default_channel(),
                           server_name,
                           notify_server_name,
                           &global_active_connection,
                           &active_com,
                           nullptr,
                           nullptr,
                           {-1},
                           {0},
                           {0},
                           connect_ok,
                           0,
                           ""};
  return link;
}

owned_link::owned_link() : comm_link() {
  ch = &channel_;
  names_[0][0] = names_[1][0] = '\0';
  server_name = names_[0];
  notify_name = names_[1];
  counters_[0] = 0;
  counters_[1] = 0;
  active_connection = &counters_[0];
  active_com = &counters_[1];
  newest = nullptr;
  kick_socket = -1;
  kickers = 0;
  kicked = 0;
  cause = connect_ok;
  attempts = 0;
  detail[0] = '\0';
  state_guard guard;
  next = links;
  links = this;
}

owned_link::~owned_link() {
  session *old = nullptr;
  {
    state_guard guard;
    for (comm_link **p = &links; *p; p = &(*p)->next) {
      if (*p == this) {
        *p = next;
        break;
      }
    }
    // A thread still running for this link ends on its own, without it.
    for (session *s = sessions; s; s = s->next) {
      if (s->link == this) {
        s->link = nullptr;
        s->abandoned = true;
      }
    }
    old = newest;
    newest = nullptr;
  }
  cond_broadcast(&state_changed);
  if (old) release(old);
}

int create_server_task(comm_link &link) {
  session *s = new_session(link, 2);  // one for the link's newest, one for the thread
  if (!s) return -1;
  session *old;
  {
    state_guard guard;
    old = link.newest;
    link.newest = s;
    link.cause = connect_ok;
    link.attempts = 0;
    link.detail[0] = '\0';
  }
  if (old) release(old);
  if (CreateTask(thread_entry, s) != 0) {
    // No thread will own the ends: close them here.
    channel_thread_ends ends;
    {
      state_guard guard;
      ends = s->ends;
      s->ends = channel_thread_ends{};
      s->state = failed;
      s->refs = 1;  // only the link's newest holds it now
    }
    close_thread_ends(&ends);
    return -1;
  }
  return 0;
}

int create_server_task() { return create_server_task(default_link()); }

int wait_for_thread_start(comm_link &link, int timeout_ms) {
  state_guard guard;
  session *s = link.newest;
  if (!s) return com_start_failed;
  wait_state(timeout_ms, [s] { return s->state != starting; });
  if (s->state == starting) {
    s->abandoned = true;
    // A refusal seen on the way stays the cause: the wait only ended the
    // tries.
    if (link.cause != connect_refused) link.cause = connect_abandoned;
    link.attempts = s->attempts;
    // Wakes the thread from a pause between tries.
    cond_broadcast(&state_changed);
    return com_start_timed_out;
  }
  return s->state == serving ? com_start_serving : com_start_failed;
}

int wait_for_threads_to_end(comm_link &link, int timeout_ms) {
  state_guard guard;
  return wait_state(timeout_ms, [&link] { return *link.active_com <= 0; });
}

int connection_serving(comm_link &link) { return link.active_com->load() > 0 && channel_is_open(*link.ch); }

int link_connect_outcome(comm_link &link, int *attempts, char *detail, size_t detail_size) {
  state_guard guard;
  if (attempts) *attempts = link.attempts;
  if (detail && detail_size) snprintf(detail, detail_size, "%s", link.detail);
  return link.cause;
}

int serve_current_channel() {
  session *s = new_session(default_link(), 1);
  if (!s) return 0;
  int result = run_session(s);
  release(s);
  return result;
}

void link_kick(comm_link &link, int reason) {
  link.kickers.fetch_add(1);
  long sock = link.kick_socket.load();
  if (sock != -1) {
    int none = 0;
    link.kicked.compare_exchange_strong(none, reason);
    sock_shutdown(static_cast<sock_handle>(sock));
  }
  link.kickers.fetch_sub(1);
}

int link_take_kick(comm_link &link) { return link.kicked.exchange(0); }

void set_connect_pause_ms(long long ms) {
  state_guard guard;
  connect_pause_ms = ms;
}
