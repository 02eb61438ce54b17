// Plain POSIX socket helpers for the benchmark's own server and baseline
// clients: nothing of the client library's transport is used here, so the
// baselines measure the system, not our code.
#ifndef TALVOR_BENCH_RAW_IO_H
#define TALVOR_BENCH_RAW_IO_H

#include <stddef.h>

#include <string>

namespace bench {

// A TCP connection to 127.0.0.1:port with TCP_NODELAY, or -1.
int connect_loopback(int port);
// A listener on 127.0.0.1 with an ephemeral port; *port receives it. -1 on
// failure.
int listen_loopback(int *port);
// Writes all n bytes. 1 on success.
int send_all(int fd, const void *data, size_t n);
// Reads exactly n bytes. 1 on success.
int recv_all(int fd, void *data, size_t n);
// Splits "host:port:notify" into the two ports. 1 on success.
int parse_address(const std::string &address, int *port, int *notify_port);

// Buffered reads of a descriptor (socket or pipe): each read takes as much
// as has arrived, up to the buffer's size.
class reader {
 public:
  enum { capacity = 64 * 1024 };
  explicit reader(int fd) : fd_(fd) {}
  reader(const reader &) = delete;
  reader &operator=(const reader &) = delete;
  // Makes n bytes (n <= capacity) available at data(). 0 on end or error.
  int fill(size_t n);
  // Copies n bytes out: what is buffered, then the rest read straight
  // into dst. 0 on end or error.
  int take(char *dst, size_t n);
  const char *data() const { return buf_ + start_; }
  size_t available() const { return end_ - start_; }
  void consume(size_t n) {
    start_ += n;
    if (start_ == end_) start_ = end_ = 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  size_t start_ = 0, end_ = 0;
  char buf_[capacity];
};

}  // namespace bench

#endif
