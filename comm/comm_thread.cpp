// The communications thread.
#include "comm_thread.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "channel.h"
#include "channel_io.h"
#include "platform.h"
#include "protocol.h"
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
enum { local_shutdown_pause_ms = 5000 };

enum session_state { starting, serving, failed, ended };

enum { command_socket, notify_socket };

// Shared by a thread and the connect that started it; the last one to let
// go deletes it. Every session is listed while it exists.
struct session {
  int refs;
  session_state state;
  bool abandoned;  // the connect stopped waiting: stop at the next step
  channel_thread_ends ends;  // until the thread closes them
  socket_t *sockets[2];      // the thread's open sockets, for a forked child
  session *next;
  char server[name_field_size];
  char notify[name_field_size];
};

// Statically initialised and never destroyed: a detached thread may still
// use them while the process runs its exit-time destructors.
platform_lock state_lock = PLATFORM_LOCK_INIT;
platform_cond state_changed = PLATFORM_COND_INIT;
session *newest;  // the session of the latest create_server_task
session *sessions;  // every session, linked through next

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

void set_state(session *s, session_state state, int active_delta) {
  {
    state_guard guard;
    s->state = state;
    active_com += active_delta;
  }
  cond_broadcast(&state_changed);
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
    if (!refused || attempt >= connect_attempts) return sock;
    drop(sock);
    state_guard guard;
    long long until = monotonic_ms() + connect_pause_seconds * 1000LL;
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
    return nullptr;
  }
  if (!sock->is_ok()) {
    char text[256];
    sock->get_error_text(text, sizeof text);
    text[sizeof text - 1] = '\0';
    fprintf(stderr, "Connection to server failed: %s\n", text);
    drop(sock);
    return nullptr;
  }
  hold(s, command_socket, sock);
  int rejections = 0;
  while (rejections < handshake_rejections) {
    if (abandoned(s)) {
      // Nobody waits for this connection any more.
      drop(s, command_socket, sock);
      return nullptr;
    }
    int answer = exchange(sock, command_hello, handshake_hello_text, sizeof handshake_hello_text);
    if (answer == no_answer) {
      // A server that does not answer at all is not full: asking again
      // would only hold the thread for longer than anyone waits for it.
      drop(s, command_socket, sock);
      return nullptr;
    }
    if (answer != reply_ok) {
      // Rejected (the server may be full): reconnect and try again.
      ++rejections;
      drop(s, command_socket, sock);
      sock = connect_to(s, address);
      hold(s, command_socket, sock);
      if (!sock && abandoned(s)) return nullptr;
      if (!sock || !sock->is_ok()) rejections = handshake_rejections;
      continue;
    }
    if (exchange(sock, command_version, handshake_version_text, sizeof handshake_version_text) == reply_ok) return sock;
    // A version the server does not take will not change by asking again.
    fputs("Failed to connect to server - clients/server version missmatch.\n", stderr);
    drop(s, command_socket, sock);
    return nullptr;
  }
  fputs("Failed to connect to server - too many clients.\n", stderr);
  drop(s, command_socket, sock);
  return nullptr;
}

// The relay's side of the command connection. What the server sends is
// read in pieces as large as have arrived, and headers and blocks are taken
// from this buffer, instead of one exact read per header, length field and
// payload. Each read asks the socket for at least the bytes the current
// frame still lacks and for no more than fit, so it returns as soon as those
// are there: it never waits for bytes the server has not promised.
class net_reader {
 public:
  enum { capacity = 64 * 1024 };

  explicit net_reader(socket_t *sock) : sock_(sock) {}
  ~net_reader() { flush_output(); }
  net_reader(const net_reader &) = delete;
  net_reader &operator=(const net_reader &) = delete;

  // Makes at least n bytes (n <= capacity) available at data(). 0 when the
  // connection failed first.
  int fill(size_t n) {
    if (end_ - start_ >= n) return 1;
    if (start_ > 0) {
      memmove(buf_, buf_ + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    flush_output();
    while (end_ < n) {
      long got = sock_->read(buf_ + end_, n - end_, capacity - end_, -1);
      if (got <= 0) return 0;
      end_ += static_cast<size_t>(got);
    }
    return 1;
  }
  // The reply frames written to out since the last flush wait in its buffer
  // until the reply is complete or the socket has to be waited on, so a
  // reply that arrived whole reaches the caller in one pipe write, and the
  // caller never waits for bytes the relay holds.
  void hold_output(pipe_stream out) { held_ = out; }
  // Moves up to n bytes from the socket straight into out, bypassing the
  // buffer, which must be empty; see stream_splice_from.
  long splice_to(pipe_stream out, size_t n) { return stream_splice_from(out, sock_->MyGetActual(), n); }
  // Pushes the held frames into the pipe. 0 when the pipe failed.
  int flush_output() {
    if (!held_) return 1;
    lock_acquire(&hServerWritePipeMutex);
    int ok = stream_flush(held_);
    lock_release(&hServerWritePipeMutex);
    held_ = nullptr;
    return ok;
  }
  char *data() { return buf_ + start_; }
  size_t available() const { return end_ - start_; }
  void consume(size_t n) {
    start_ += n;
    if (start_ == end_) start_ = end_ = 0;
  }

 private:
  socket_t *sock_;
  pipe_stream held_ = nullptr;
  size_t start_ = 0;
  size_t end_ = 0;
  char buf_[capacity];
};

// Reads one 26-byte header, as read_command_from_net does: 0 (code and
// count 0) when it did not arrive, else whether it holds numbers.
int read_header(net_reader &in, int *code, int *count) {
  *code = *count = 0;
  if (!in.fill(command_header_size)) return 0;
  int ok = decode_command_header(in.data(), code, count);
  in.consume(command_header_size);
  return ok;
}

// Reads a block's length field without consuming it. 0 when the connection
// failed or the length is impossible.
int peek_length(net_reader &in, int *len) {
  *len = 0;
  return in.fill(block_length_field_size) && decode_block_length(in.data(), len);
}

// Tells list of the block of len bytes whose length field has been
// consumed. Waits only for the marker's 23 bytes, which a block that long
// promises; a shorter block is noted unread. 1 when the block was the
// marker, 0 when not, -1 when the connection failed.
int note_block(net_reader &in, int len, block_list &list) {
  if (len < end_of_list_size) return list.next(nullptr, len);
  if (!in.fill(end_of_list_size)) return -1;
  return list.next(in.data(), len);
}

// Drops n bytes of the stream. 1 when all arrived.
int skip_bytes(net_reader &in, size_t n) {
  while (n > 0) {
    if (in.available() == 0 && !in.fill(1)) return 0;
    size_t step = in.available() < n ? in.available() : n;
    in.consume(step);
    n -= step;
  }
  return 1;
}

// Requests: a reusable buffer for the blocks read from the command pipe,
// and one that gathers the request as it travels (header and block frames)
// so it leaves in one socket write. Each keeps its room between requests,
// but gives back anything above keep_room.
struct block_buffer {
  enum { keep_room = 64 * 1024 };
  char *data = nullptr;
  size_t room = 0;
  size_t size = 0;  // bytes gathered (the request buffer only)
  ~block_buffer() { free(data); }
  block_buffer() = default;
  block_buffer(const block_buffer &) = delete;
  block_buffer &operator=(const block_buffer &) = delete;
  // Room for n more bytes after size; null when it cannot grow.
  char *reserve(size_t n) {
    if (n > room - size) {
      size_t want = room < 256 ? 256 : room;
      while (want - size < n) want *= 2;
      char *grown = static_cast<char *>(realloc(data, want));
      if (!grown) return nullptr;
      data = grown;
      room = want;
    }
    return data + size;
  }
  void trim() {
    if (room > keep_room) {
      free(data);
      data = nullptr;
      room = 0;
    }
  }
};

// Reads one request's blocks from the pipe and gathers their frames in
// `out`. Returns wire_ok, wire_no_memory (a block was dropped: the request
// must not go out) or wire_broken.
int gather_request_blocks(const channel_thread_ends &ends, int count, block_buffer &buf, block_buffer &out) {
  int status = wire_ok;
  for (block_list list(count); list.more();) {
    int len = 0;
    int read = channel_read_block_reusing(ends.read, &hServerReadPipeMutex, &buf.data, &buf.room, &len);
    if (read == wire_broken) return wire_broken;
    if (read == wire_no_memory) {
      fputs("Error: memory allocation failure.\n", stderr);
      status = wire_no_memory;
      if (list.is_open()) return status;  // cannot see the marker any more
      list.next(nullptr, 0);
      continue;
    }
    if (status == wire_ok) {
      char *frame = out.reserve(block_frame_size(len));
      if (frame) {
        out.size += encode_block(frame, len > 0 ? buf.data : nullptr, len);
      } else {
        fputs("Error: memory allocation failure.\n", stderr);
        status = wire_no_memory;
      }
    }
    list.next(buf.data, len);
    buf.trim();
  }
  return status;
}

// Reads and drops the blocks of a progress reply. 1 when the stream is fine.
int drop_reply_blocks(net_reader &in, int count) {
  for (block_list list(count); list.more();) {
    int len = 0;
    if (!peek_length(in, &len)) return 0;
    in.consume(block_length_field_size);
    if (note_block(in, len, list) < 0 || !skip_bytes(in, (size_t)len)) return 0;
  }
  return 1;
}

// Passes one reply block on to the reply pipe with a "%10d" length field.
// A block that fits the read-ahead buffer is awaited whole and written in
// one piece straight from that buffer. A longer one streams through the
// buffer in pieces as large as the buffer: the caller reads the first
// pieces while the rest still arrives, and the relay never holds a copy of
// a whole large value. The block is noted in list. 1 when the stream is
// still in step.
int forward_reply_block(net_reader &in, pipe_stream out, block_list &list) {
  int len = 0;
  if (!peek_length(in, &len)) return 0;
  size_t frame = block_length_field_size + (size_t)len;
  if (frame <= net_reader::capacity) {
    if (!in.fill(frame)) return 0;
    // The server's field may be written differently (zero-filled, say):
    // ours is "%10d", written over it in place.
    encode_block_length(in.data(), len);
    list.next(in.data() + block_length_field_size, len);
    lock_acquire(&hServerWritePipeMutex);
    int ok = stream_write(out, in.data(), frame);
    lock_release(&hServerWritePipeMutex);
    in.hold_output(out);
    in.consume(frame);
    return ok;
  }
  in.consume(block_length_field_size);
  if (note_block(in, len, list) < 0) return 0;
  char field[block_length_field_size];
  encode_block_length(field, len);
  lock_acquire(&hServerWritePipeMutex);
  int ok = stream_write(out, field, sizeof field);
  lock_release(&hServerWritePipeMutex);
  in.hold_output(out);
  // What is buffered goes first; the rest the system may move from the
  // socket into the pipe without a copy through here, else it streams
  // through the buffer.
  bool direct = true;
  for (size_t left = (size_t)len; ok && left > 0;) {
    if (in.available() == 0) {
      if (direct) {
        if (!in.flush_output()) return 0;
        long moved = in.splice_to(out, left);
        if (moved > 0) {
          left -= static_cast<size_t>(moved);
          continue;
        }
        if (moved != -2) return 0;
        direct = false;
      }
      size_t room = net_reader::capacity;
      if (!in.fill(left < room ? left : room)) return 0;
    }
    size_t step = in.available() < left ? in.available() : left;
    lock_acquire(&hServerWritePipeMutex);
    ok = stream_write(out, in.data(), step);
    lock_release(&hServerWritePipeMutex);
    in.hold_output(out);
    in.consume(step);
    left -= step;
  }
  return ok;
}

// Passes the final reply on to the reply pipe, block by block as each
// arrives. 1 when the reply was passed whole.
int forward_reply(const channel_thread_ends &ends, net_reader &in) {
  int code = 0, count = 0;
  for (;;) {
    if (!read_header(in, &code, &count)) return 0;
    if (code != reply_progress) break;
    if (!drop_reply_blocks(in, count)) return 0;
  }
  lock_acquire(&hServerWritePipeMutex);
  int ok = channel_put_header(ends.write, 0, code, count);
  lock_release(&hServerWritePipeMutex);
  in.hold_output(ends.write);
  for (block_list list(count); ok && list.more();) ok = forward_reply_block(in, ends.write, list);
  return in.flush_output() && ok;
}

// The relay loop. 1 when it ended through a command, 0 when a pipe or the
// connection failed.
int relay(const channel_thread_ends &ends, socket_t *sock) {
  // The handshake read exactly its replies, so nothing of the stream is
  // buffered elsewhere when the reader starts.
  net_reader *in = new (std::nothrow) net_reader(sock);
  if (!in) return 0;
  block_buffer block, request;
  int result = 0;
  for (;;) {
    int ref = 0, command = 0, count = 0;
    if (channel_read_header(ends.read, &hServerReadPipeMutex, &ref, &command, &count) != 0) break;
    request.size = 0;
    char *header = request.reserve(command_header_size);
    if (header) {
      encode_command_header(header, command, count);
      request.size = command_header_size;
    }
    int blocks = gather_request_blocks(ends, count, block, request);
    if (blocks == wire_broken) break;
    if (blocks == wire_no_memory || !header) {
      // Never send half a command: fail the call.
      channel_write_header(ends.write, &hServerWritePipeMutex, 0, 0, 0);
      request.trim();
      continue;
    }
    // The whole request in one write, as the socket's queue would send it.
    int sent = sock->write(request.data, request.size);
    request.trim();
    if (!sent || !sock->is_ok()) break;
    if (command == command_disconnect) {
      int code = 0;
      read_header(*in, &code, &count);
      result = 1;
      break;
    }
    if (command == command_local_shutdown) {
      channel_write_header(ends.write, &hServerWritePipeMutex, 0, reply_local_shutdown, 0);
      sleep_ms(local_shutdown_pause_ms);
      result = 1;
      break;
    }
    if (!forward_reply(ends, *in)) break;
  }
  delete in;
  return result;
}

int run_session(session *s) {
  socket_t *sock = open_command_connection(s);
  socket_t *notify = sock ? connect_to(s, s->notify) : nullptr;
  hold(s, notify_socket, notify);
  if (notify && !notify->is_ok()) drop(notify);

  bool serve = false;
  if (sock && notify) {
    state_guard guard;
    serve = !s->abandoned;
    if (serve) {
      s->state = serving;
      global_active_connection = 1;
      active_com += 1;
    }
  }
  int result = 0;
  if (serve) {
    cond_broadcast(&state_changed);
    result = relay(s->ends, sock);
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
  newest = nullptr;
  active_com = 0;
  global_active_connection = 0;
  channel_forget_after_fork();
}
#endif

// A session over the current channel and names, held by refs owners; it
// takes over the channel's thread-side streams. Null when out of memory.
session *new_session(int refs) {
#ifndef _WIN32
  watch_forks(before_fork, after_fork_in_parent, after_fork_in_child);
#endif
  session *s = new (std::nothrow) session();
  if (!s) return nullptr;
  s->refs = refs;
  s->state = starting;
  s->abandoned = false;
  s->sockets[command_socket] = s->sockets[notify_socket] = nullptr;
  snprintf(s->server, sizeof s->server, "%s", server_name);
  snprintf(s->notify, sizeof s->notify, "%s", notify_server_name);
  state_guard guard;
  s->ends = take_thread_ends();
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

int create_server_task() {
  session *s = new_session(2);  // one for `newest`, one for the thread
  if (!s) return -1;
  session *old;
  {
    state_guard guard;
    old = newest;
    newest = s;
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
      s->refs = 1;  // only `newest` holds it now
    }
    close_thread_ends(&ends);
    return -1;
  }
  return 0;
}

int wait_for_thread_start(int timeout_ms) {
  state_guard guard;
  session *s = newest;
  if (!s) return com_start_failed;
  wait_state(timeout_ms, [s] { return s->state != starting; });
  if (s->state == starting) {
    s->abandoned = true;
    // Wakes the thread from a pause between tries.
    cond_broadcast(&state_changed);
    return com_start_timed_out;
  }
  return s->state == serving ? com_start_serving : com_start_failed;
}

int wait_for_threads_to_end(int timeout_ms) {
  state_guard guard;
  return wait_state(timeout_ms, [] { return active_com <= 0; });
}

int connection_serving() { return active_com.load() > 0 && channel_is_open(); }

int serve_current_channel() {
  session *s = new_session(1);
  if (!s) return 0;
  int result = run_session(s);
  release(s);
  return result;
}
