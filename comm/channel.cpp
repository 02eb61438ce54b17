// The command channel: three pipes, framed headers and blocks, each written
// or read whole under its stream's lock.
#include "channel.h"

#include <stdlib.h>
#include <string.h>

#include "channel_io.h"
#include "wire.h"

pipe_stream client_read_fp;
pipe_stream client_write_fp;
pipe_stream server_read_fp;
pipe_stream server_write_fp;
pipe_stream client_read_notify_fp;
pipe_stream server_write_notify_fp;

platform_lock hClientWritePipeMutex = PLATFORM_LOCK_INIT;
platform_lock hServerWritePipeMutex = PLATFORM_LOCK_INIT;
platform_lock hServerWriteNotifyPipeMutex = PLATFORM_LOCK_INIT;
platform_lock hClientReadPipeMutex = PLATFORM_LOCK_INIT;
platform_lock hServerReadPipeMutex = PLATFORM_LOCK_INIT;
platform_lock hClientReadNotifyPipeMutex = PLATFORM_LOCK_INIT;
platform_lock hComInProgress = PLATFORM_LOCK_INIT;
platform_lock hDoCommandMutex = PLATFORM_LOCK_INIT;
platform_lock hClientMutex = PLATFORM_LOCK_INIT;
platform_lock hClientNotifyMutex = PLATFORM_LOCK_INIT;

namespace {

// Frames up to this size (length field included) leave in one stream write
// from the stack; longer payloads follow their length field in a second
// write, which stdio passes straight to the pipe.
enum { small_frame_size = 4096 };

// Reads and drops n bytes. 1 when all arrived.
int drop_bytes(pipe_stream file, size_t n) {
  char scratch[4096];
  while (n > 0) {
    size_t step = n < sizeof scratch ? n : sizeof scratch;
    if (!stream_read(file, scratch, step)) return 0;
    n -= step;
  }
  return 1;
}

// Reads a length field. 1 with *len set; 0 when the stream failed or the
// length is one our writers never send (negative or oversized): the stream
// is not to be trusted any further.
int read_length_field(pipe_stream file, int *len) {
  char field[channel_length_field_size] = {0};
  *len = 0;
  return stream_read(file, field, sizeof field) && decode_block_length(field, len);
}

void close_stream(pipe_stream *stream) {
  if (*stream) stream_close(*stream);
  *stream = nullptr;
}

}  // namespace

#ifdef _WIN32

namespace {
// One record, read whole. 1 with the three values stored.
int read_header_values(pipe_stream file, int *sockref, int *command, int *count) {
  char header[channel_header_size];
  if (!stream_read(file, header, sizeof header)) return 0;
  char field[channel_socket_field_size + 1];
  memcpy(field, header, channel_socket_field_size);
  field[channel_socket_field_size] = '\0';
  *sockref = atoi(field);
  // In-process peers write numbers only: a field without one reads as 0.
  decode_command_header(header, command, count);
  return 1;
}
}  // namespace

#else

namespace {
// Three lines of up to 1023 characters each. 1 with the three values stored.
int read_header_values(pipe_stream file, int *sockref, int *command, int *count) {
  char lines[3][1024];
  for (int i = 0; i < 3; ++i)
    if (!stream_read_line(file, lines[i], sizeof lines[i])) return 0;
  *sockref = atoi(lines[0]);
  *command = atoi(lines[1]);
  *count = atoi(lines[2]);
  return 1;
}
}  // namespace

#endif

// ---- framing with an explicit lock ----

int channel_put_header(pipe_stream file, int sockref, int command, int count) {
  char header[channel_header_size + 1];
  encode_channel_header(header, sockref, command, count);
  return stream_write(file, header, channel_header_size);
}

int channel_write_header(pipe_stream file, platform_lock *lock, int sockref, int command, int count) {
  if (!file) return -1;
  lock_acquire(lock);
  int ok = channel_put_header(file, sockref, command, count) && stream_flush(file);
  lock_release(lock);
  return ok ? 0 : -1;
}

int channel_read_header(pipe_stream file, platform_lock *lock, int *sockref, int *command, int *count) {
  *sockref = *command = *count = 0;
  if (!file) return -1;
  lock_acquire(lock);
  int ok = read_header_values(file, sockref, command, count);
  lock_release(lock);
  if (!ok) {
    *sockref = *command = *count = 0;
    return -1;
  }
  return 0;
}

namespace {
// Writes one block to the stream without flushing; the caller holds the
// stream's lock.
int put_block(pipe_stream file, const char *data, int len, int zero_filled) {
#ifdef _WIN32
  // Windows channels write every length field with leading spaces.
  zero_filled = 0;
#endif
  char field[channel_length_field_size + 1];
  if (!format_fixed_int(field, channel_length_field_size, len, zero_filled))
    snprintf(field, sizeof field, zero_filled ? "%010d" : "%10d", len);
  size_t payload = len > 0 ? (size_t)len : 0;
  // One stream write per frame: the reader then finds it whole in one pipe
  // read.
  char frame[small_frame_size];
  if (payload <= sizeof frame - channel_length_field_size) {
    memcpy(frame, field, channel_length_field_size);
    if (payload) memcpy(frame + channel_length_field_size, data, payload);
    return stream_write(file, frame, channel_length_field_size + payload);
  }
  return stream_write(file, field, channel_length_field_size) && stream_write(file, data, payload);
}
}  // namespace

int channel_write_block(pipe_stream file, platform_lock *lock, const char *data, int len, int zero_filled) {
  if (!file) return -1;
  lock_acquire(lock);
  int ok = put_block(file, data, len, zero_filled) && stream_flush(file);
  lock_release(lock);
  return ok ? len : -1;
}

int channel_read_block(pipe_stream file, platform_lock *lock, char **data, int *len) {
  // A buffer of no room yet: the read grows it to exactly the block's length.
  char *buf = nullptr;
  size_t room = 0;
  int status = channel_read_block_reusing(file, lock, &buf, &room, len);
  if (status == wire_ok && *len > 0) {
    *data = buf;
  } else {
    free(buf);
    *data = nullptr;
  }
  return status;
}

int channel_read_block_reusing(pipe_stream file, platform_lock *lock, char **buf, size_t *room, int *len) {
  *len = 0;
  if (!file) return wire_broken;
  int status = wire_ok;
  int n = 0;
  lock_acquire(lock);
  if (!read_length_field(file, &n)) {
    status = wire_broken;
  } else if (n > 0) {
    // The buffer grows with the bytes that arrive, never ahead of them to
    // the length announced.
    const size_t want = (size_t)n;
    size_t got = 0;
    while (status == wire_ok && got < want) {
      if (got == *room) {
        size_t next = payload_room_after(*room, want);
        char *grown = (char *)realloc(*buf, next);
        if (!grown) {
          status = drop_bytes(file, want - got) ? wire_no_memory : wire_broken;
          break;
        }
        *buf = grown;
        *room = next;
      }
      size_t step = (*room < want ? *room : want) - got;
      if (!stream_read(file, *buf + got, step)) status = wire_broken;
      got += step;
    }
    if (status == wire_ok) *len = n;
  }
  lock_release(lock);
  return status;
}

int channel_read_block_into(pipe_stream file, platform_lock *lock, char *buf, int size) {
  int n = 0;
  lock_acquire(lock);
  if (file && read_length_field(file, &n) && n > 0) {
    size_t take = size > 0 ? ((size_t)n < (size_t)size ? (size_t)n : (size_t)size) : 0;
    if (!stream_read(file, buf, take) || !drop_bytes(file, (size_t)n - take)) n = 0;
  } else {
    n = 0;
  }
  lock_release(lock);
  return n;
}

// ---- the channels ----

namespace {

platform_lock channels_lock = PLATFORM_LOCK_INIT;

channel the_default = {&client_read_fp,
                       &client_write_fp,
                       &server_read_fp,
                       &server_write_fp,
                       &client_read_notify_fp,
                       &server_write_notify_fp,
                       &hClientWritePipeMutex,
                       &hServerWritePipeMutex,
                       &hServerWriteNotifyPipeMutex,
                       &hClientReadPipeMutex,
                       &hServerReadPipeMutex,
                       &hClientReadNotifyPipeMutex,
                       0,
                       nullptr,
                       0,
                       nullptr};
// Every channel but the default, which the fork handler knows by name.
channel *listed;

}  // namespace

channel &default_channel() { return the_default; }

owned_channel::owned_channel() : channel() {
  for (pipe_stream &end : ends_) end = nullptr;
  for (platform_lock &lock : locks_) lock = PLATFORM_LOCK_INIT;
  client_read = &ends_[0];
  client_write = &ends_[1];
  server_read = &ends_[2];
  server_write = &ends_[3];
  client_read_notify = &ends_[4];
  server_write_notify = &ends_[5];
  client_write_lock = &locks_[0];
  server_write_lock = &locks_[1];
  server_write_notify_lock = &locks_[2];
  client_read_lock = &locks_[3];
  server_read_lock = &locks_[4];
  client_read_notify_lock = &locks_[5];
  lock_acquire(&channels_lock);
  next = listed;
  listed = this;
  lock_release(&channels_lock);
}

owned_channel::~owned_channel() {
  lock_acquire(&channels_lock);
  for (channel **p = &listed; *p; p = &(*p)->next) {
    if (*p == this) {
      *p = next;
      break;
    }
  }
  lock_release(&channels_lock);
  stop_communications(*this);
}

int start_communications(channel &ch) {
  // A channel left behind by a thread that has since ended is closed first,
  // so reconnecting never leaks its streams.
  if (*ch.client_read || *ch.client_write) stop_communications(ch);

  static const char *const messages[3] = {"Error: cannot create client / server communications pipe 1: ",
                                          "Error: cannot create client / server communications pipe 2: ",
                                          "Error: cannot create client / server communications pipe 3: "};
  pipe_stream ends[3][2] = {};
  for (int i = 0; i < 3; ++i) {
    if (!pipe_open(&ends[i][0], &ends[i][1])) {
      report_system_error(messages[i]);
      for (int j = 0; j < i; ++j) {
        stream_close(ends[j][0]);
        stream_close(ends[j][1]);
      }
      return 0;
    }
  }
  *ch.client_read = ends[0][0];
  *ch.server_write = ends[0][1];
  *ch.server_read = ends[1][0];
  *ch.client_write = ends[1][1];
  *ch.client_read_notify = ends[2][0];
  *ch.server_write_notify = ends[2][1];
  ch.thread_ends_taken = 0;
  return 1;
}

int start_communications() { return start_communications(the_default); }

int stop_communications(channel &ch) {
  if (ch.thread_ends_taken) {
    // The communications thread closes these itself.
    *ch.server_write = nullptr;
    *ch.server_read = nullptr;
    *ch.server_write_notify = nullptr;
  }
  close_stream(ch.server_write);
  close_stream(ch.server_read);
  close_stream(ch.client_write);
  close_stream(ch.client_read);
  close_stream(ch.client_read_notify);
  close_stream(ch.server_write_notify);
  ch.thread_ends_taken = 0;
  return 1;
}

int stop_communications() { return stop_communications(the_default); }

channel_thread_ends take_thread_ends(channel &ch) {
  channel_thread_ends ends = {*ch.server_read, *ch.server_write, *ch.server_write_notify, ch.server_read_lock,
                              ch.server_write_lock};
  ch.thread_ends_taken = 1;
  return ends;
}

void close_thread_ends(channel_thread_ends *ends) {
  // Closing the reply end first wakes a caller waiting for a reply with end
  // of stream, which it reports as a failed reply instead of hanging.
  close_stream(&ends->write);
  close_stream(&ends->read);
  close_stream(&ends->notify);
}

namespace {
struct task {
  int (*fn)(int *);
  int *arg;
};

void run_task(void *p) {
  task t = *static_cast<task *>(p);
  free(p);
  t.fn(t.arg);
}
}  // namespace

int CreateTask(int (*fn)(int *), void *arg) {
  task *t = static_cast<task *>(malloc(sizeof *t));
  if (t) *t = task{fn, static_cast<int *>(arg)};
  if (!t || !thread_start_detached(run_task, t)) {
    free(t);
#ifndef _WIN32
    // (The Windows build has always failed here in silence.)
    fputs("Error: Cannot create a new thread.\n", stderr);
#endif
    return -1;
  }
  return 0;
}

// ---- the caller side ----

int channel_is_open(channel &ch) { return *ch.client_write && *ch.client_read; }

// A request's header and blocks gather in the command stream's buffer and
// reach the pipe together when it ends. The channel's request fields are
// guarded by its command stream's lock, which a request holds from its
// beginning to its end.
int channel_begin_request(channel &ch, int command, int count) {
  lock_acquire(ch.client_write_lock);
  ch.request_stream = *ch.client_write;
  ch.request_ok = ch.request_stream && channel_put_header(ch.request_stream, 0, command, count);
  return ch.request_ok ? 0 : -1;
}

int channel_add_block(channel &ch, const char *text) {
  if (!text) text = "";
  int ok = ch.request_stream && put_block(ch.request_stream, text, (int)strlen(text) + 1, 1);
  ch.request_ok = ch.request_ok && ok;
  return ok ? 0 : -1;
}

int channel_end_request(channel &ch) {
  int ok = ch.request_stream && stream_flush(ch.request_stream) && ch.request_ok;
  ch.request_stream = nullptr;
  lock_release(ch.client_write_lock);
  return ok ? 0 : -1;
}

int channel_receive_header(channel &ch, int *code, int *count) {
  int sockref = 0;
  return channel_read_header(*ch.client_read, ch.client_read_lock, &sockref, code, count);
}

int channel_receive_block(channel &ch, char **data, int *len) {
  return channel_read_block(*ch.client_read, ch.client_read_lock, data, len);
}

// ---- a forked child ----

#ifndef _WIN32

namespace {
void discard_stream(pipe_stream *stream) {
  if (*stream) stream_close_unflushed(*stream);
  *stream = nullptr;
}
}  // namespace

namespace {
void forget_after_fork(channel &ch) {
  platform_lock *const locks[] = {ch.client_write_lock, ch.server_write_lock, ch.server_write_notify_lock,
                                  ch.client_read_lock,  ch.server_read_lock,  ch.client_read_notify_lock};
  for (platform_lock *lock : locks) lock_reset(lock);
  if (ch.thread_ends_taken) {
    // The thread's session lists these; it is discarded there.
    *ch.server_write = nullptr;
    *ch.server_read = nullptr;
    *ch.server_write_notify = nullptr;
  }
  discard_stream(ch.client_write);
  discard_stream(ch.client_read);
  discard_stream(ch.client_read_notify);
  discard_stream(ch.server_write);
  discard_stream(ch.server_read);
  discard_stream(ch.server_write_notify);
  ch.thread_ends_taken = 0;
  ch.request_stream = nullptr;
}
}  // namespace

void channel_forget_after_fork() {
  platform_lock *const locks[] = {&hComInProgress, &hDoCommandMutex, &hClientMutex, &hClientNotifyMutex,
                                  &channels_lock};
  for (platform_lock *lock : locks) lock_reset(lock);
  forget_after_fork(the_default);
  for (channel *ch = listed; ch; ch = ch->next) forget_after_fork(*ch);
}

void discard_thread_ends(channel_thread_ends *ends) {
  discard_stream(&ends->write);
  discard_stream(&ends->read);
  discard_stream(&ends->notify);
}

#endif
