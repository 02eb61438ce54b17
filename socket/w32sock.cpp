// Windows sockets over Winsock (TCP/IPv4), the factories that choose
// between it and the local socket (w32localsock.cpp), and the process-wide
// set-up.
#include "w32sock.h"

#include <mstcpip.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sockloops.h"
#include "w32compat.h"

static_assert(w32_socket::not_opened == tcp_not_opened && w32_socket::bad_address == tcp_bad_address &&
                  w32_socket::connection_failed == tcp_connection_failed &&
                  w32_socket::broken_pipe == tcp_broken_pipe &&
                  w32_socket::invalid_access_mode == tcp_invalid_access_mode,
              "the shared loops and texts use these codes");

// Retransmission limit in seconds (ws2ipdef.h); mingw-w64's headers lack it.
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif

namespace {

// First IPv4 address of host. Winsock keeps gethostbyname's result per
// thread, so concurrent connects do not share it.
int resolve_ipv4(const char *host, unsigned short port, sockaddr_in *sa) {
  hostent *h = gethostbyname(host);
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_addr_list == nullptr || h->h_addr_list[0] == nullptr) return 0;
  memset(sa, 0, sizeof(*sa));
  sa->sin_family = AF_INET;
  memcpy(&sa->sin_addr, h->h_addr_list[0], sizeof(sa->sin_addr));
  sa->sin_port = htons(port);
  return 1;
}

int set_nodelay(SOCKET s) {
  BOOL on = TRUE;
  return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof(on));
}

// A server host that vanishes without closing sends nothing, and a read
// waiting for its reply would wait for ever. With these probes the system
// declares such a connection dead: the first after keepalive_idle_ms of
// silence, then keepalive_interval_ms apart (Windows fixes how many go
// unanswered, ten on current versions). A server that is alive but never
// answers still answers the probes, so this bounds only the vanished host.
const ULONG keepalive_idle_ms = 15000;
const ULONG keepalive_interval_ms = 5000;
// Probes wait while sent data is unacknowledged (a request that went out
// just as the host vanished), and retransmission would go on for minutes.
// This limit on retransmission, in seconds, is the bound the POSIX build
// keeps for both cases: the first probe plus three unanswered ones.
const DWORD unacknowledged_limit_s = (keepalive_idle_ms + 3 * keepalive_interval_ms) / 1000;

int set_keepalive(SOCKET s) {
  BOOL on = TRUE;
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char *>(&on), sizeof(on)) != 0) return -1;
  tcp_keepalive times;
  times.onoff = 1;
  times.keepalivetime = keepalive_idle_ms;
  times.keepaliveinterval = keepalive_interval_ms;
  DWORD returned = 0;
  if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &times, sizeof(times), nullptr, 0, &returned, nullptr, nullptr) != 0) return -1;
  // Windows before Vista refuses it; the connection still works without
  // this bound.
  setsockopt(s, IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char *>(&unacknowledged_limit_s),
             sizeof(unacknowledged_limit_s));
  return 0;
}

}  // namespace

// ---- process-wide set-up ----

w32_socket_library::w32_socket_library() : alive_mutex(nullptr) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) {
    fprintf(stderr, "Failed to initialize windows sockets: %d\n", WSAGetLastError());
  }
  alive_mutex = CreateMutexA(nullptr, TRUE, nullptr);
}

w32_socket_library::~w32_socket_library() { WSACleanup(); }

w32_socket_library w32sock_lib;

char *get_process_name() {
  static char name[256 + 16];
  char host[256];
  if (gethostname(host, sizeof(host)) != 0) host[0] = '\0';
  host[sizeof(host) - 1] = '\0';
  snprintf(name, sizeof(name), "%s:%x", host, static_cast<unsigned>(GetCurrentProcessId()));
  return name;
}

// ---- factories ----

namespace {

// A local connection serves addresses without a port, and this machine's
// own names in the any domain.
bool goes_local(const char *address, socket_t::socket_domain domain) {
  if (domain == socket_t::sock_local_domain) return true;
  if (domain != socket_t::sock_any_domain || address == nullptr) return false;
  const char *colon = strchr(address, ':');
  if (colon == nullptr) return true;
  size_t len = static_cast<size_t>(colon - address);
  if (len == 9 && strncmp(address, "localhost", 9) == 0) return true;
  char host[256];
  if (gethostname(host, sizeof(host)) != 0) return false;
  host[sizeof(host) - 1] = '\0';
  return strlen(host) == len && strncmp(address, host, len) == 0;
}

}  // namespace

socket_t *socket_t::connect(const char *address, socket_domain domain, long max_attempts, time_t timeout) {
  // A failed connection is deleted here, so no half-made object reaches the
  // caller.
  if (goes_local(address, domain)) {
    w32_local_socket *s = new w32_local_socket(address);
    if (s->connect(max_attempts, timeout)) return s;
    delete s;
    return nullptr;
  }
  w32_socket *s = new w32_socket(address);
  if (s->connect(max_attempts, timeout)) return s;
  delete s;
  return nullptr;
}

socket_t *socket_t::create_local(const char *address, long listen_queue_size) {
  w32_local_socket *s = new w32_local_socket(address);
  s->open(listen_queue_size);
  return s;
}

socket_t *socket_t::create_global(const char *address, long listen_queue_size) {
  w32_socket *s = new w32_socket(address);
  s->open(listen_queue_size);
  return s;
}

// ==== w32_socket ====

w32_socket::w32_socket(const char *addr) : handle(INVALID_SOCKET), errcode(ok), address(copy_text(addr)) {}

w32_socket::w32_socket(SOCKET new_handle) : handle(new_handle), errcode(ok), address(nullptr) { set_state(ss_open); }

w32_socket::~w32_socket() {
  discard_queue();
  close();
  free(address);
}

int w32_socket::connect(long max_attempts, time_t timeout) {
  char host[socket_max_host_length + 1];
  unsigned short port;
  sockaddr_in sin;
  if (!split_socket_address(address, host, &port) || !resolve_ipv4(host, port, &sin)) {
    errcode = bad_address;
    return 0;
  }
  for (;;) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
      errcode = WSAGetLastError();
      return 0;
    }
    if (::connect(s, reinterpret_cast<const sockaddr *>(&sin), sizeof(sin)) == 0) {
      if (set_nodelay(s) != 0 || set_keepalive(s) != 0) {
        errcode = WSAGetLastError();
        closesocket(s);
        return 0;
      }
      handle = s;
      errcode = ok;
      set_state(ss_open);
      return 1;
    }
    errcode = WSAGetLastError();
    closesocket(s);
    if (errcode != WSAECONNREFUSED) return 0;
    if (--max_attempts <= 0) {
      errcode = connection_failed;
      return 0;
    }
    Sleep(seconds_to_millis(timeout));
  }
}

int w32_socket::open(long listen_queue_size) {
  char host[socket_max_host_length + 1];
  unsigned short port;
  if (!split_socket_address(address, host, &port)) {
    errcode = bad_address;
    return 0;
  }
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    errcode = WSAGetLastError();
    return 0;
  }
  sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(port);
  int backlog = listen_queue_size > INT_MAX ? INT_MAX : static_cast<int>(listen_queue_size);
  if (::bind(s, reinterpret_cast<const sockaddr *>(&sin), sizeof(sin)) != 0 || ::listen(s, backlog) != 0) {
    errcode = WSAGetLastError();
    closesocket(s);
    return 0;
  }
  handle = s;
  errcode = ok;
  set_state(ss_open);
  return 1;
}

long w32_socket::read(void *buf, size_t min_size, size_t max_size, time_t timeout) {
  return tcp_read(get_state() == ss_open, handle, buf, min_size, max_size, timeout, &errcode);
}

int w32_socket::read(void *buf, size_t size) {
  return tcp_read_exact(get_state() == ss_open, handle, buf, size, &errcode);
}

int w32_socket::write(const void *buf, size_t size) {
  return tcp_write(get_state() == ss_open, handle, buf, size, &errcode);
}

int w32_socket::is_ok() { return errcode == ok; }

long w32_socket::get_err() { return errcode; }

void w32_socket::get_error_text(char *buf, size_t buf_size) {
  if (socket_error_text(errcode, tcp_error_names, tcp_error_name_count, buf, buf_size) == 0) {
    fputs("system error occurred\n", stdout);
    fflush(stdout);
  }
}

long w32_socket::MyGetActual() { return static_cast<long>(handle); }

socket_t *w32_socket::accept(long timeout) {
  if (get_state() != ss_open) {
    errcode = not_opened;
    return nullptr;
  }
  // Accepted connections take the option over from the listener.
  if (set_nodelay(handle) != 0) {
    errcode = WSAGetLastError();
    close();
    return nullptr;
  }
  if (timeout != -1) {
    int rc = sock_wait_readable(handle, timeout);
    if (rc < 0) {
      errcode = WSAGetLastError();
      return nullptr;
    }
    if (rc == 0) return nullptr;
  }
  SOCKET s = ::accept(handle, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    errcode = WSAGetLastError();
    return nullptr;
  }
  if (get_state() != ss_open) {
    // Cancelled meanwhile: this is most likely the waking connection.
    closesocket(s);
    errcode = not_opened;
    return nullptr;
  }
  linger l;
  l.l_onoff = 1;
  l.l_linger = 10;
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof(l)) != 0) {
    errcode = invalid_access_mode;
    closesocket(s);
    return nullptr;
  }
  errcode = ok;
  return new w32_socket(s);
}

int w32_socket::cancel_accept() {
  // The waking connection has to reach the listener while it still
  // listens, so it is made before the socket is closed; the address
  // actually bound is used, as the configured one may name port 0.
  set_state(ss_shutdown);
  sockaddr_in sin;
  int len = sizeof(sin);
  if (handle != INVALID_SOCKET && getsockname(handle, reinterpret_cast<sockaddr *>(&sin), &len) == 0 &&
      sin.sin_family == AF_INET) {
    char self[32];
    snprintf(self, sizeof(self), "127.0.0.1:%u", static_cast<unsigned>(ntohs(sin.sin_port)));
    delete socket_t::connect(self, sock_global_domain, 1, 0);
  }
  return close();
}

int w32_socket::shutdown() {
  if (get_state() == ss_open) {
    set_state(ss_shutdown);
    if (::shutdown(handle, SD_BOTH) != 0) {
      errcode = WSAGetLastError();
      return 0;
    }
  }
  errcode = ok;
  return 1;
}

int w32_socket::close() {
  if (get_state() != ss_close) {
    set_state(ss_close);
    if (handle != INVALID_SOCKET) {
      int rc = closesocket(handle);
      handle = INVALID_SOCKET;
      if (rc != 0) {
        errcode = WSAGetLastError();
        return 0;
      }
    }
    errcode = ok;
    return 1;
  }
  discard_queue();
  return 1;
}
