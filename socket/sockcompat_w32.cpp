// The socket primitives of Windows (Winsock), and the helpers both Windows
// sockets share.
#include "sockcompat.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "w32compat.h"

namespace {

// Winsock moves at most INT_MAX bytes per call.
int chunk(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace

long sock_receive(sock_handle h, void *buf, size_t size) {
  int got = ::recv(h, static_cast<char *>(buf), chunk(size), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

long sock_send(sock_handle h, const void *buf, size_t size) {
  int put = ::send(h, static_cast<const char *>(buf), chunk(size), 0);
  return put == SOCKET_ERROR ? -1 : put;
}

long sock_last_error() { return WSAGetLastError(); }

void sock_shutdown(sock_handle h) {
  ::shutdown(h, SD_BOTH);
  // A blocking receive in another thread is not always woken by the
  // shutdown alone: its pending I/O is cancelled as well.
  CancelIoEx(reinterpret_cast<HANDLE>(h), nullptr);
}

int sock_wait_readable(sock_handle h, time_t timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(h, &set);
  timeval tv;
  timeval *ptv = nullptr;
  if (timeout != -1) {
    tv.tv_sec = timeout < 0 ? 0 : (timeout > LONG_MAX ? LONG_MAX : static_cast<long>(timeout));
    tv.tv_usec = 0;
    ptv = &tv;
  }
  int rc = ::select(0, &set, nullptr, nullptr, ptv);
  if (rc == SOCKET_ERROR) return -1;
  return rc > 0 ? 1 : 0;
}

void sock_system_error_text(long code, char *buf, size_t buf_size) {
  // The system ends its text with a line break, which is dropped.
  char text[512];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof(text), nullptr);
  if (n == 0) {
    snprintf(text, sizeof(text), "unknown error code %u", static_cast<unsigned>(code));
  } else {
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
    text[n] = '\0';
  }
  strncpy(buf, text, buf_size);
}

DWORD seconds_to_millis(time_t seconds) {
  if (seconds <= 0) return 0;
  if (seconds >= static_cast<time_t>((INFINITE - 1) / 1000)) return INFINITE - 1;
  return static_cast<DWORD>(seconds) * 1000;
}

char *copy_text(const char *text) { return text == nullptr ? nullptr : _strdup(text); }
