// The socket primitives of a POSIX system.
#include "sockcompat.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

namespace {

// Milliseconds for poll: -1 (and any negative) waits without limit.
int poll_millis(time_t timeout) {
  if (timeout < 0) return -1;
  if (timeout > INT_MAX / 1000) return INT_MAX;
  return static_cast<int>(timeout) * 1000;
}

}  // namespace

long sock_receive(sock_handle h, void *buf, size_t size) {
  ssize_t got;
  do {
    got = ::recv(h, buf, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long sock_send(sock_handle h, const void *buf, size_t size) {
  ssize_t put;
  do {
    put = ::send(h, buf, size, MSG_NOSIGNAL);
  } while (put < 0 && errno == EINTR);
  return static_cast<long>(put);
}

long sock_last_error() { return errno; }

void sock_shutdown(sock_handle h) { ::shutdown(h, SHUT_RDWR); }

int sock_wait_readable(sock_handle h, time_t timeout) {
  pollfd p;
  p.fd = h;
  p.events = POLLIN;
  p.revents = 0;
  // A signal does not restart the wait: it ends when it would have.
  const int millis = poll_millis(timeout);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int rc;
  for (;;) {
    int left = millis;
    if (millis > 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
      left = spent >= millis ? 0 : static_cast<int>(millis - spent);
    }
    rc = poll(&p, 1, left);
    if (rc >= 0 || errno != EINTR) break;
  }
  if (rc < 0) return -1;
  return rc > 0 ? 1 : 0;
}

void sock_system_error_text(long code, char *buf, size_t buf_size) {
  char sysbuf[256];
  // The GNU strerror_r: thread-safe, returns the text to use.
  strncpy(buf, strerror_r(static_cast<int>(code), sysbuf, sizeof(sysbuf)), buf_size);
}
