// The in-process command channel: three anonymous pipes, and the framing of
// channel headers and data blocks on them.
//
// A channel header is three lines of "%010d\n": socket field, code, block
// count. On Windows it is instead one 26-byte record laid out as the wire's
// command header, with the socket field as text at offset 0 (both encoded
// by framing.h). A data block is a 10-character decimal length field and
// that many payload bytes. A caller's request is written whole under the
// command stream's lock; every other header or block is written or read
// whole under the lock of its stream. Nothing keeps a command and its reply
// together.
//
// The core uses only the caller-side functions at the end; the stream
// variables are exported for programs that link against them, and so are
// the stream-addressed functions of compat.h.
#ifndef TALVOR_COMM_CHANNEL_H
#define TALVOR_COMM_CHANNEL_H

#include "framing.h"
#include "platform.h"
#include "talvor/export.h"

// The six stream ends of the current channel (null while none exists).
TALVOR_EXPORT extern pipe_stream client_read_fp;          // replies in (callers)
TALVOR_EXPORT extern pipe_stream client_write_fp;         // commands out (callers)
TALVOR_EXPORT extern pipe_stream server_read_fp;          // commands in (communications thread)
TALVOR_EXPORT extern pipe_stream server_write_fp;         // replies out (communications thread)
TALVOR_EXPORT extern pipe_stream client_read_notify_fp;   // notify pipe, caller side (unused)
TALVOR_EXPORT extern pipe_stream server_write_notify_fp;  // notify pipe, thread side (unused)

// One lock per stream, each held for one header or one block.
TALVOR_EXPORT extern platform_lock hClientWritePipeMutex;
TALVOR_EXPORT extern platform_lock hServerWritePipeMutex;
TALVOR_EXPORT extern platform_lock hServerWriteNotifyPipeMutex;
TALVOR_EXPORT extern platform_lock hClientReadPipeMutex;
TALVOR_EXPORT extern platform_lock hServerReadPipeMutex;
TALVOR_EXPORT extern platform_lock hClientReadNotifyPipeMutex;
// Exist for programs that link against them; nothing here takes them.
TALVOR_EXPORT extern platform_lock hComInProgress;
TALVOR_EXPORT extern platform_lock hDoCommandMutex;
TALVOR_EXPORT extern platform_lock hClientMutex;
TALVOR_EXPORT extern platform_lock hClientNotifyMutex;

// Creates the three pipes and opens the six streams of the default channel
// (or of ch). 1 on success; 0 after printing the failed pipe's message (the
// pipes already made are closed).
TALVOR_EXPORT int start_communications();
// Closes the caller-side streams of the default channel (or of ch), and the
// thread-side ones unless the communications thread has taken them over (it
// closes its own when it ends). Returns 1.
TALVOR_EXPORT int stop_communications();
// Starts fn(arg) on a new detached thread. Returns 0 when it started, -1
// (after printing "Error: Cannot create a new thread.\n", except on
// Windows) when it did not.
TALVOR_EXPORT int CreateTask(int (*fn)(int *), void *arg);

// ---- one channel: its stream ends and their locks ----

// The ends and locks of one channel. The default channel's are the
// exported variables above, so programs that read those keep seeing the
// default connection; every other connection's channel holds its own
// (owned_channel). Every channel is listed while it exists, so that a
// forked child can forget all of them.
struct channel {
  pipe_stream *client_read, *client_write, *server_read, *server_write, *client_read_notify, *server_write_notify;
  platform_lock *client_write_lock, *server_write_lock, *server_write_notify_lock, *client_read_lock, *server_read_lock,
      *client_read_notify_lock;
  int thread_ends_taken;       // the communications thread owns the thread side
  pipe_stream request_stream;  // the stream a request is being written to
  int request_ok;              // no part of that request has failed so far
  channel *next;               // the list of every channel
};

// The channel of the exported variables, the default connection's.
channel &default_channel();

// A channel whose ends and locks are its own; listed from construction to
// destruction, which closes what is still open.
struct owned_channel : channel {
  owned_channel();
  ~owned_channel();
  owned_channel(const owned_channel &) = delete;
  owned_channel &operator=(const owned_channel &) = delete;

 private:
  pipe_stream ends_[6];
  platform_lock locks_[6];
};

int start_communications(channel &ch);
int stop_communications(channel &ch);

// ---- the caller side of a channel, as the core uses it ----

// 1 while a channel exists (its caller-side ends are open).
int channel_is_open(channel &ch);
// Writes one request whole. channel_begin_request takes the command
// stream's lock and writes the header (socket field 0); channel_add_block
// adds text with its NUL as one block (null: the empty text);
// channel_end_request pushes the whole request into the pipe in one piece
// and releases the lock. The caller writes the blocks its count announces
// (an open list ends with its marker) and nothing else in between: the
// relay then finds the whole request in one pipe read. The core calls
// these only from send_request. Each returns 0, or -1 when the pipe failed
// (channel_end_request: when any part of the request failed).
int channel_begin_request(channel &ch, int command, int count);
int channel_add_block(channel &ch, const char *text);
int channel_end_request(channel &ch);
// Reads a reply header. 0, or -1 (code and count 0) when the pipe failed.
int channel_receive_header(channel &ch, int *code, int *count);
// Reads a reply block: a wire_status (framing.h). *data is a new buffer of *len
// bytes, or null for a length of 0 or less.
int channel_receive_block(channel &ch, char **data, int *len);
// The same on the default channel.
inline int channel_is_open() { return channel_is_open(default_channel()); }
inline int channel_begin_request(int command, int count) {
  return channel_begin_request(default_channel(), command, count);
}
inline int channel_add_block(const char *text) { return channel_add_block(default_channel(), text); }
inline int channel_end_request() { return channel_end_request(default_channel()); }
inline int channel_receive_header(int *code, int *count) {
  return channel_receive_header(default_channel(), code, count);
}
inline int channel_receive_block(char **data, int *len) { return channel_receive_block(default_channel(), data, len); }

// The thread side of a channel, handed to the communications thread, which
// owns and closes these streams from then on, and the locks it takes
// around each read and write of them.
struct channel_thread_ends {
  pipe_stream read;    // commands in
  pipe_stream write;   // replies out
  pipe_stream notify;  // notify pipe, thread side
  platform_lock *read_lock;
  platform_lock *write_lock;
};
// Gives the channel's thread-side streams to the thread: after this
// stop_communications no longer closes them.
channel_thread_ends take_thread_ends(channel &ch);
inline channel_thread_ends take_thread_ends() { return take_thread_ends(default_channel()); }
void close_thread_ends(channel_thread_ends *ends);

#ifndef _WIN32
// For a forked child, whose copies of the channels are the parent's: puts
// every channel lock back in its first state and closes the child's copies
// of the caller-side streams (and of the thread-side ones no thread has
// taken) without writing what their buffers hold. The channels are then
// closed.
void channel_forget_after_fork();
// Closes a thread's ends as the child's copies, likewise unwritten.
void discard_thread_ends(channel_thread_ends *ends);
#endif

#endif
