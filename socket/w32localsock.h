// The Windows local socket: between two processes of one machine over a
// named shared-memory area with named events.
#ifndef TALVOR_SOCKET_W32LOCALSOCK_H
#define TALVOR_SOCKET_W32LOCALSOCK_H

#include <winsock2.h>
#include <windows.h>

#include "sockio.h"

// One direction of a local connection inside the shared area: two waiting
// flags, the two ring positions and the ring itself (8192 bytes in all).
struct w32_local_channel {
  enum { ring_size = 8176 };
  volatile LONG reader_waiting;
  volatile LONG writer_waiting;
  volatile LONG write_pos;
  volatile LONG read_pos;
  char data[ring_size];
};

class TALVOR_EXPORT w32_local_socket : public socket_t {
 public:
  enum {
    ok = 0,
    not_opened = -1,      // "socket not opened"
    broken_pipe = -2,     // "connection is broken"
    timeout_expired = -3  // "connection timeout expired"
  };
  enum { area_size = 16384 };

  explicit w32_local_socket(const char *address);
  // The accepted end: unnamed events and an unnamed private area.
  w32_local_socket();
  ~w32_local_socket() override;

  // The connecting side of the hand-over; waits at most max_attempts *
  // timeout seconds for a listener in accept. 1 on success, 0 on failure.
  int connect(long max_attempts, time_t timeout);
  // Creates the named events and area a connecting side looks for.
  int open(long listen_queue_size);

  long read(void *buf, size_t min_size, size_t max_size, time_t timeout) override;
  int read(void *buf, size_t size) override;
  int write(const void *buf, size_t size) override;
  int is_ok() override;
  void get_error_text(char *buf, size_t buf_size) override;
  long get_err() override;
  socket_t *accept(long timeout) override;
  int cancel_accept() override;
  int shutdown() override;
  int close() override;
  long MyGetActual() override;

 protected:
  // The wait of a reader or writer: 1 when the event came, 0 on failure
  // with errcode set (-2 when the peer has gone).
  int wait_for_peer(HANDLE event, DWORD millis, bool *timed_out);
  void close_handles();
  void map_area(bool listener_half_first);
  // Takes bytes from the ring into p until at least min_size (at most
  // max_size) are in, or timeout seconds pass without data (-1: no
  // limit); *count says how many came. 1 then, 0 on failure.
  int receive(char *p, size_t min_size, size_t max_size, time_t timeout, size_t *count);

  w32_local_channel *in_channel;
  w32_local_channel *out_channel;
  HANDLE events[4];
  HANDLE peer_alive_mutex;
  HANDLE mapping;
  long errcode;
  char *name;
};

#endif
