// TCP reading and writing, and the texts of error codes, written once for
// every system over the primitives of sockcompat.h. Each function records a
// failure in *errcode (a system error number or one of the codes below) and
// leaves it untouched otherwise; on a socket that is not open (open 0) it
// fails at once with tcp_not_opened.
#ifndef TALVOR_SOCKET_SOCKLOOPS_H
#define TALVOR_SOCKET_SOCKLOOPS_H

#include "sockcompat.h"

// The library's own codes of a TCP socket, the same in unix_socket and
// w32_socket; other values are system error numbers.
const long tcp_ok = 0;
const long tcp_not_opened = -1;
const long tcp_bad_address = -2;
const long tcp_connection_failed = -3;
const long tcp_broken_pipe = -4;
const long tcp_invalid_access_mode = -5;

// Timed read: returns once min_size bytes have arrived (the count read),
// when a wait of timeout seconds sees no data (the count so far), or -1 on
// failure. timeout -1 waits without limit.
long tcp_read(bool open, sock_handle h, void *buf, size_t min_size, size_t max_size, time_t timeout, long *errcode);

// Exact read: 1 when all size bytes arrived, 0 on failure.
int tcp_read_exact(bool open, sock_handle h, void *buf, size_t size, long *errcode);

// Exact write: sends until all size bytes are gone, however few each send
// takes. 1 on success, 0 on failure; a write of no bytes fails with
// tcp_broken_pipe (it reports a broken connection).
int tcp_write(bool open, sock_handle h, const void *buf, size_t size, long *errcode);

// One library code and its text.
struct socket_error_name {
  long code;
  const char *text;
};

// The texts of the tcp_ codes above.
extern const socket_error_name tcp_error_names[];
extern const size_t tcp_error_name_count;

// Copies the text of code with strncpy semantics: from names when it is
// there, else the system's text. Returns 1 for a text of names, 0 for a
// system text, -1 when buf is null or buf_size is 0 (nothing is copied).
int socket_error_text(long code, const socket_error_name *names, size_t count, char *buf, size_t buf_size);

#endif
