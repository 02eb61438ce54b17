// Windows implementations of socket_t: w32_socket over Winsock (TCP/IPv4)
// and w32_local_socket (w32localsock.h) between two processes of one
// machine.
#ifndef TALVOR_SOCKET_W32SOCK_H
#define TALVOR_SOCKET_W32SOCK_H

#include <winsock2.h>
#include <windows.h>

#include "sockio.h"
#include "w32localsock.h"

class TALVOR_EXPORT w32_socket : public socket_t {
 public:
  // Library error codes kept in errcode (other values are Winsock errors).
  enum {
    ok = 0,
    not_opened = -1,          // "socket not opened"
    bad_address = -2,         // "bad address"
    connection_failed = -3,   // "exceed limit of attempts of connection to server"
    broken_pipe = -4,         // "connection is broken"
    invalid_access_mode = -5  // "invalid access mode"
  };

  explicit w32_socket(const char *address);
  explicit w32_socket(SOCKET new_handle);
  ~w32_socket() override;

  // 1 on success; 0 with errcode set. Only a refused connection is retried.
  int connect(long max_attempts, time_t timeout);
  int open(long listen_queue_size);

  long read(void *buf, size_t min_size, size_t max_size, time_t timeout) override;
  int read(void *buf, size_t size) override;
  int write(const void *buf, size_t size) override;
  int is_ok() override;
  // A system error's text is preceded by "system error occurred\n" on
  // standard output.
  void get_error_text(char *buf, size_t buf_size) override;
  long get_err() override;
  socket_t *accept(long timeout) override;
  int cancel_accept() override;
  int shutdown() override;
  int close() override;
  long MyGetActual() override;

 protected:
  SOCKET handle;
  long errcode;
  char *address;
};

// Its one instance starts Winsock (version 1.1) at load and stops it at
// exit, and holds this process's alive_mutex: owned by the loading thread
// and never released, so a peer process sees it abandoned when that thread
// ends.
class TALVOR_EXPORT w32_socket_library {
 public:
  w32_socket_library();
  ~w32_socket_library();
  HANDLE alive_mutex;
};

TALVOR_EXPORT extern w32_socket_library w32sock_lib;

// "hostname:pid" (the pid in lower-case hexadecimal) in a static buffer
// overwritten by each call.
TALVOR_EXPORT char *get_process_name();

#endif
