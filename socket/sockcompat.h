// The few things each system's sockets provide, under one name: receive,
// send, the last error, a wait until readable and the system's error text.
// The loops and texts built on them (sockloops.h) exist once for every
// system; sockcompat_posix.cpp and sockcompat_w32.cpp supply these.
#ifndef TALVOR_SOCKET_SOCKCOMPAT_H
#define TALVOR_SOCKET_SOCKCOMPAT_H

#include "stdtp.h"

#ifdef _WIN32
#include <winsock2.h>
typedef SOCKET sock_handle;
#else
typedef descriptor_t sock_handle;
#endif

// Receives up to size bytes into buf. Returns the count (> 0), 0 when the
// peer has ended the connection, or -1 on failure (sock_last_error tells
// why). Never fails for an interrupting signal: the call is made again.
long sock_receive(sock_handle h, void *buf, size_t size);

// Sends up to size bytes of buf; may send fewer. Returns the count, or -1
// on failure (sock_last_error). A broken connection fails with an error,
// never with a signal; an interrupting signal makes the call again.
long sock_send(sock_handle h, const void *buf, size_t size);

// The error number of the calling thread's last failed socket call (errno,
// or Winsock's own).
long sock_last_error();

// Waits until h is readable (or has a pending connection). timeout -1 waits
// without limit. Returns 1 when it is, 0 when timeout seconds have passed,
// -1 on failure (sock_last_error). A signal does not extend the wait.
int sock_wait_readable(sock_handle h, time_t timeout);

// Shuts down both directions of h without closing it, which ends any wait
// on it in another thread. Async-signal-safe on POSIX (one shutdown(2)); on
// Windows the pending I/O on h is cancelled too (CancelIoEx), since Wine
// does not end a blocking receive for a shutdown alone.
void sock_shutdown(sock_handle h);

// Copies the system's text of error number code with strncpy semantics.
void sock_system_error_text(long code, char *buf, size_t buf_size);

#endif
