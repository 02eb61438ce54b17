// The relay: requests from the command pipe to the command connection,
// final replies back to the reply pipe.
#include "relay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "channel_io.h"
#include "platform.h"
#include "protocol.h"
#include "sockio.h"
#include "wire.h"

namespace {

// The thread answers command 2 itself, then waits this long before it ends.
enum { local_shutdown_pause_ms = 5000 };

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
  void hold_output(pipe_stream out, platform_lock *lock) {
    held_ = out;
    held_lock_ = lock;
  }
  // Moves up to n bytes from the socket straight into out, bypassing the
  // buffer, which must be empty; see stream_splice_from.
  long splice_to(pipe_stream out, size_t n) { return stream_splice_from(out, sock_->MyGetActual(), n); }
  // Pushes the held frames into the pipe. 0 when the pipe failed.
  int flush_output() {
    if (!held_) return 1;
    lock_acquire(held_lock_);
    int ok = stream_flush(held_);
    lock_release(held_lock_);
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
  platform_lock *held_lock_ = nullptr;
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
    int read = channel_read_block_reusing(ends.read, ends.read_lock, &buf.data, &buf.room, &len);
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
int forward_reply_block(net_reader &in, pipe_stream out, platform_lock *lock, block_list &list) {
  int len = 0;
  if (!peek_length(in, &len)) return 0;
  size_t frame = block_length_field_size + (size_t)len;
  if (frame <= net_reader::capacity) {
    if (!in.fill(frame)) return 0;
    // The server's field may be written differently (zero-filled, say):
    // ours is "%10d", written over it in place.
    encode_block_length(in.data(), len);
    list.next(in.data() + block_length_field_size, len);
    lock_acquire(lock);
    int ok = stream_write(out, in.data(), frame);
    lock_release(lock);
    in.hold_output(out, lock);
    in.consume(frame);
    return ok;
  }
  in.consume(block_length_field_size);
  if (note_block(in, len, list) < 0) return 0;
  char field[block_length_field_size];
  encode_block_length(field, len);
  lock_acquire(lock);
  int ok = stream_write(out, field, sizeof field);
  lock_release(lock);
  in.hold_output(out, lock);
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
    lock_acquire(lock);
    ok = stream_write(out, in.data(), step);
    lock_release(lock);
    in.hold_output(out, lock);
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
  lock_acquire(ends.write_lock);
  int ok = channel_put_header(ends.write, 0, code, count);
  lock_release(ends.write_lock);
  in.hold_output(ends.write, ends.write_lock);
  for (block_list list(count); ok && list.more();) ok = forward_reply_block(in, ends.write, ends.write_lock, list);
  return in.flush_output() && ok;
}

}  // namespace

int run_relay(const channel_thread_ends &ends, socket_t *sock) {
  // The handshake read exactly its replies, so nothing of the stream is
  // buffered elsewhere when the reader starts.
  net_reader *in = new (std::nothrow) net_reader(sock);
  if (!in) return 0;
  block_buffer block, request;
  int result = 0;
  for (;;) {
    int ref = 0, command = 0, count = 0;
    if (channel_read_header(ends.read, ends.read_lock, &ref, &command, &count) != 0) break;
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
      channel_write_header(ends.write, ends.write_lock, 0, 0, 0);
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
      channel_write_header(ends.write, ends.write_lock, 0, reply_local_shutdown, 0);
      sleep_ms(local_shutdown_pause_ms);
      result = 1;
      break;
    }
    if (!forward_reply(ends, *in)) break;
  }
  delete in;
  return result;
}
