// The TCP loops and the error texts shared by every system.
#include "sockloops.h"

#include <string.h>

namespace {

// Receives into p until at least min_size (and at most max_size) bytes are
// in, waiting at most timeout seconds for each piece when timeout is not
// -1. *n counts what arrived. 1 when the loop ended without failure (all
// bytes in, or the wait ran out), 0 on failure.
int receive_loop(sock_handle h, char *p, size_t min_size, size_t max_size, time_t timeout, long *errcode, size_t *n) {
  *n = 0;
  while (*n < max_size) {
    if (timeout != -1) {
      int rc = sock_wait_readable(h, timeout);
      if (rc < 0) {
        *errcode = sock_last_error();
        return 0;
      }
      if (rc == 0) return 1;
    }
    long got = sock_receive(h, p + *n, max_size - *n);
    if (got < 0) {
      *errcode = sock_last_error();
      return 0;
    }
    if (got == 0) {
      *errcode = tcp_broken_pipe;
      return 0;
    }
    *n += static_cast<size_t>(got);
    if (*n >= min_size) break;
  }
  return 1;
}

}  // namespace

long tcp_read(bool open, sock_handle h, void *buf, size_t min_size, size_t max_size, time_t timeout, long *errcode) {
  if (!open) {
    *errcode = tcp_not_opened;
    return -1;
  }
  if (min_size > max_size) min_size = max_size;
  size_t n;
  if (!receive_loop(h, static_cast<char *>(buf), min_size, max_size, timeout, errcode, &n)) return -1;
  return static_cast<long>(n);
}

int tcp_read_exact(bool open, sock_handle h, void *buf, size_t size, long *errcode) {
  if (!open) {
    *errcode = tcp_not_opened;
    return 0;
  }
  size_t n;
  return receive_loop(h, static_cast<char *>(buf), size, size, -1, errcode, &n);
}

int tcp_write(bool open, sock_handle h, const void *buf, size_t size, long *errcode) {
  if (!open) {
    *errcode = tcp_not_opened;
    return 0;
  }
  const char *p = static_cast<const char *>(buf);
  size_t done = 0;
  // One pass at least: a write of no bytes reports a broken connection.
  do {
    long put = sock_send(h, p + done, size - done);
    if (put < 0) {
      *errcode = sock_last_error();
      return 0;
    }
    if (put == 0) {
      *errcode = tcp_broken_pipe;
      return 0;
    }
    done += static_cast<size_t>(put);
  } while (done < size);
  return 1;
}

const socket_error_name tcp_error_names[] = {
    {tcp_ok, "ok"},
    {tcp_not_opened, "socket not opened"},
    {tcp_bad_address, "bad address"},
    {tcp_connection_failed, "exceed limit of attempts of connection to server"},
    {tcp_broken_pipe, "connection is broken"},
    {tcp_invalid_access_mode, "invalid access mode"},
};
const size_t tcp_error_name_count = sizeof(tcp_error_names) / sizeof(tcp_error_names[0]);

int socket_error_text(long code, const socket_error_name *names, size_t count, char *buf, size_t buf_size) {
  if (buf == nullptr || buf_size == 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    if (names[i].code == code) {
      strncpy(buf, names[i].text, buf_size);
      return 1;
    }
  }
  sock_system_error_text(code, buf, buf_size);
  return 0;
}
