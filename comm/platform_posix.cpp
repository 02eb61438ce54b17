// The platform seam on POSIX: pipes as stdio streams, pthread locks,
// conditions and threads.
#include <errno.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"

// Streams are read and written with the _unlocked stdio calls under the
// channel's own locks: a thread waiting for a command or a reply must not
// hold the stream's stdio lock, or a host program's fflush(NULL) would hang
// on it.

void lock_acquire(platform_lock *lock) { pthread_mutex_lock(lock); }
void lock_release(platform_lock *lock) { pthread_mutex_unlock(lock); }

void cond_broadcast(platform_cond *cond) { pthread_cond_broadcast(cond); }

void cond_wait_until(platform_cond *cond, platform_lock *lock, long long deadline_ms) {
  timespec until;
  until.tv_sec = static_cast<time_t>(deadline_ms / 1000);
  until.tv_nsec = static_cast<long>(deadline_ms % 1000) * 1000000L;
  // A statically initialised condition cannot be given a clock, so the
  // monotonic clock is named at each wait.
  pthread_cond_clockwait(cond, lock, CLOCK_MONOTONIC, &until);
}

long long monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {
enum { pipe_room = 1024 * 1024 };

// The write end of a pipe behind its stream, listed so that the descriptor
// can be found again from the stream (stdio does not tell it for such
// streams). The stream's buffer, as large as stdio gives a pipe, lives here
// too.
struct pipe_writer {
  enum { buffer_size = 4096 };
  int fd;
  FILE *stream;
  pipe_writer *next;
  char buffer[buffer_size];
};
platform_lock writers_lock = PLATFORM_LOCK_INIT;
pipe_writer *writers;

// Writes all n bytes, resuming after signals. Returns the bytes written: n,
// or fewer when the pipe failed (stdio then sets the stream's error flag).
ssize_t writer_write(void *cookie, const char *data, size_t n) {
  int fd = static_cast<pipe_writer *>(cookie)->fd;
  size_t done = 0;
  while (done < n) {
    ssize_t put = write(fd, data + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

int writer_close(void *cookie) {
  pipe_writer *w = static_cast<pipe_writer *>(cookie);
  lock_acquire(&writers_lock);
  for (pipe_writer **p = &writers; *p; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      break;
    }
  }
  lock_release(&writers_lock);
  int rc = close(w->fd);
  free(w);
  return rc;
}

// A write stream over fd, or null (fd then stays open).
FILE *open_writer(int fd) {
  pipe_writer *w = static_cast<pipe_writer *>(malloc(sizeof *w));
  if (!w) return nullptr;
  w->fd = fd;
  cookie_io_functions_t io = {nullptr, writer_write, nullptr, writer_close};
  FILE *stream = fopencookie(w, "w", io);
  if (!stream) {
    free(w);
    return nullptr;
  }
  setvbuf(stream, w->buffer, _IOFBF, sizeof w->buffer);
  w->stream = stream;
  lock_acquire(&writers_lock);
  w->next = writers;
  writers = w;
  lock_release(&writers_lock);
  return stream;
}

// The descriptor behind a stream of pipe_open.
int stream_descriptor(pipe_stream stream) {
  int fd = -1;
  lock_acquire(&writers_lock);
  for (pipe_writer *w = writers; w; w = w->next)
    if (w->stream == stream) fd = w->fd;
  lock_release(&writers_lock);
  return fd >= 0 ? fd : fileno(stream);
}

// After a read stopped short: 1 when a signal interrupted it (the stream is
// made readable again), 0 at end of stream or on a real failure.
int resumable(pipe_stream stream) {
  if (feof_unlocked(stream) || !ferror_unlocked(stream) || errno != EINTR) return 0;
  clearerr_unlocked(stream);
  return 1;
}
}  // namespace

int pipe_open(pipe_stream *read_end, pipe_stream *write_end) {
  int fds[2];
  // Close-on-exec: a child the host program starts must not hold the
  // channel open.
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
#ifdef F_SETPIPE_SZ
  // A large value crosses a roomier pipe in fewer turns of the two threads.
  // Best effort: the system may refuse, and the default size still works.
  fcntl(fds[1], F_SETPIPE_SZ, pipe_room);
#endif
  FILE *r = fdopen(fds[0], "r");
  FILE *w = r ? open_writer(fds[1]) : nullptr;
  if (!w) {
    int saved = errno;
    if (r)
      fclose(r);
    else
      close(fds[0]);
    close(fds[1]);
    errno = saved;
    return 0;
  }
  *read_end = r;
  *write_end = w;
  return 1;
}

void report_system_error(const char *message) { perror(message); }

int stream_write(pipe_stream stream, const void *data, size_t n) {
  return n == 0 || fwrite_unlocked(data, 1, n, stream) == n;
}

int stream_flush(pipe_stream stream) { return fflush_unlocked(stream) == 0; }

int stream_read(pipe_stream stream, void *buf, size_t n) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    size_t got = fread_unlocked(p, 1, n, stream);
    p += got;
    n -= got;
    if (n > 0 && !resumable(stream)) return 0;
  }
  return 1;
}

int stream_read_line(pipe_stream stream, char *buf, size_t size) {
  // Byte by byte rather than fgets, which loses the part of a line it read
  // before a signal interrupted it.
  if (size == 0) return 0;
  size_t len = 0;
  while (len + 1 < size) {
    int c = getc_unlocked(stream);
    if (c == EOF) {
      if (resumable(stream)) continue;
      if (ferror_unlocked(stream)) return 0;
      break;
    }
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[len] = '\0';
  return len > 0;
}

void stream_close(pipe_stream stream) { fclose(stream); }

void stream_close_unflushed(pipe_stream stream) {
  __fpurge(stream);
  fclose(stream);
}

long stream_splice_from(pipe_stream stream, long descriptor, size_t n) {
#ifdef SPLICE_F_MOVE
  ssize_t moved;
  do {
    moved = splice(static_cast<int>(descriptor), nullptr, stream_descriptor(stream), nullptr, n, SPLICE_F_MOVE);
  } while (moved < 0 && errno == EINTR);
  if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) return -2;
  return static_cast<long>(moved);
#else
  (void)stream;
  (void)descriptor;
  (void)n;
  return -2;
#endif
}

namespace {
struct thread_start {
  void (*fn)(void *);
  void *arg;
};

void *run_thread(void *p) {
  thread_start start = *static_cast<thread_start *>(p);
  free(p);
  start.fn(start.arg);
  return nullptr;
}
}  // namespace

int thread_start_detached(void (*fn)(void *), void *arg) {
  thread_start *start = static_cast<thread_start *>(malloc(sizeof *start));
  if (!start) return 0;
  *start = thread_start{fn, arg};
  pthread_attr_t attr;
  pthread_t thread;
  int ok = pthread_attr_init(&attr) == 0;
  if (ok) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ok = pthread_create(&thread, &attr, run_thread, start) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!ok) free(start);
  return ok;
}

void lock_reset(platform_lock *lock) {
  const platform_lock fresh = PLATFORM_LOCK_INIT;
  *lock = fresh;
}

void cond_reset(platform_cond *cond) {
  const platform_cond fresh = PLATFORM_COND_INIT;
  *cond = fresh;
}

namespace {
struct fork_handlers {
  void (*prepare)();
  void (*parent)();
  void (*child)();
};
// The layers that watch forks, in the order they asked.
enum { max_fork_watchers = 4 };
fork_handlers fork_watch[max_fork_watchers];
int fork_watchers;
bool fork_watched;

void before_fork() {
  // The list of writers stays whole across the fork.
  lock_acquire(&writers_lock);
  // Prepared in the reverse order, as pthread_atfork does.
  for (int i = fork_watchers - 1; i >= 0; --i) fork_watch[i].prepare();
}
void after_fork_in_parent() {
  for (int i = 0; i < fork_watchers; ++i) fork_watch[i].parent();
  lock_release(&writers_lock);
}
void after_fork_in_child() {
  lock_reset(&writers_lock);
  for (int i = 0; i < fork_watchers; ++i) fork_watch[i].child();
}
}  // namespace

void watch_forks(void (*prepare)(), void (*parent)(), void (*child)()) {
  lock_acquire(&writers_lock);
  bool known = false;
  for (int i = 0; i < fork_watchers; ++i) known = known || fork_watch[i].child == child;
  if (!known && fork_watchers < max_fork_watchers) fork_watch[fork_watchers++] = fork_handlers{prepare, parent, child};
  if (!fork_watched) fork_watched = pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  lock_release(&writers_lock);
}

void sleep_ms(long ms) {
  timespec pause;
  pause.tv_sec = ms / 1000;
  pause.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}
