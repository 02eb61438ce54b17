// The operating-system services the channel and the communications thread
// need: pipes wrapped as streams, locks and a condition, detached threads,
// pauses and a clock. This header is the whole seam: the POSIX build
// implements it in platform_posix.cpp, and a Windows build implements the
// same functions over Win32 in a file of its own.
//
// Every function returns 1 for success and 0 for failure unless it says
// otherwise; none of them prints anything.
#ifndef TALVOR_COMM_PLATFORM_H
#define TALVOR_COMM_PLATFORM_H

#include <stddef.h>
#include <stdio.h>

#ifdef _WIN32

// One end of an in-process pipe: a Win32 pipe handle (HANDLE), unbuffered.
// The types here stand in for the Win32 ones so that users of this header
// do not pull in <windows.h>; platform_win32.cpp checks that they match.
typedef void *pipe_stream;

// A slim reader/writer lock taken exclusively, and a condition variable: both
// are plain words that need no creation and no destruction, so objects of
// static storage may be used by a detached thread while the process ends.
struct platform_lock {
  void *opaque;
};
#define PLATFORM_LOCK_INIT \
  { nullptr }
struct platform_cond {
  void *opaque;
};
#define PLATFORM_COND_INIT \
  { nullptr }

#else

#include <pthread.h>

// One end of an in-process pipe, opened for reading or for writing. On
// POSIX it is a stdio stream, which is also the type of the channel's
// exported stream variables.
typedef FILE *pipe_stream;

// A lock that needs no construction: objects of static storage are
// initialised with PLATFORM_LOCK_INIT and never destroyed, so a detached
// thread may still use them while the process runs its exit-time
// destructors.
typedef pthread_mutex_t platform_lock;
#define PLATFORM_LOCK_INIT PTHREAD_MUTEX_INITIALIZER
// A condition to wait on under a platform_lock, initialised the same way.
typedef pthread_cond_t platform_cond;
#define PLATFORM_COND_INIT PTHREAD_COND_INITIALIZER

#endif

void lock_acquire(platform_lock *lock);
void lock_release(platform_lock *lock);
// Wakes every thread waiting on cond.
void cond_broadcast(platform_cond *cond);
// Waits on cond, with lock held, until woken or until the monotonic clock
// reaches deadline_ms. Returns with lock held; it may return early, so the
// caller rechecks its predicate.
void cond_wait_until(platform_cond *cond, platform_lock *lock, long long deadline_ms);
// Milliseconds of a clock that never goes back.
long long monotonic_ms();

// Creates a pipe and opens its two ends, neither of them inherited by child
// processes. On failure nothing stays open and the system's error is kept
// for report_system_error.
int pipe_open(pipe_stream *read_end, pipe_stream *write_end);
// Writes message, ": " and the description of the last failed system call to
// standard error, as one line. On Windows the message alone and a line feed.
void report_system_error(const char *message);
// Writes all n bytes; they may wait in the stream's buffer until
// stream_flush. (Windows pipes have no such buffer: the bytes go into the
// pipe at once, in pieces of at most 1024 bytes.)
int stream_write(pipe_stream stream, const void *data, size_t n);
// Pushes everything written so far into the pipe.
int stream_flush(pipe_stream stream);
// Reads exactly n bytes; 0 when the pipe ends or fails first.
int stream_read(pipe_stream stream, void *buf, size_t n);
#ifndef _WIN32
// Reads one line, its line feed included, of at most size - 1 bytes, and
// ends it with NUL; 0 when nothing could be read. (Channel headers are lines
// on POSIX only.)
int stream_read_line(pipe_stream stream, char *buf, size_t size);
#endif
void stream_close(pipe_stream stream);
// Closes stream without writing what its buffer still holds (a forked
// child's copy of a buffer: those bytes are the parent's to send).
void stream_close_unflushed(pipe_stream stream);
// Moves up to n bytes that arrive on the connected socket `descriptor`
// straight into the pipe behind stream, whose buffer must be empty (flushed),
// without copying them through the process where the system allows. Returns
// the bytes moved (waiting until at least one arrives), 0 when the
// connection ended, -1 when it failed, and -2 when this system cannot move
// bytes this way (the caller then reads and writes them itself).
long stream_splice_from(pipe_stream stream, long descriptor, size_t n);

#ifndef _WIN32
// Puts a lock or a condition back in its first state. Only for a forked
// child, where the threads that may have held it do not exist.
void lock_reset(platform_lock *lock);
void cond_reset(platform_cond *cond);
// Has the three run around every fork() of the process, as pthread_atfork
// does: prepare and parent in the parent, child in the child. Each layer
// registers its own three once (a set already known, by its child
// function, is not added again); the prepares run in the reverse order of
// registering, the others in that order.
void watch_forks(void (*prepare)(), void (*parent)(), void (*child)());
#endif

// Starts fn(arg) on a new thread that is never joined.
int thread_start_detached(void (*fn)(void *), void *arg);
void sleep_ms(long ms);

#endif
