/*
 * Plain POSIX helpers for the benchmark: loopback TCP connect and listen, read and write loops
 * that retry on EINTR and stop on error or end of stream, and a parser for "host:port:notify"
 * addresses. The reader keeps unread bytes between start_ and end_ in a fixed buffer; fill
 * compacts it and reads until n bytes are present, and take drains the buffer before reading the
 * rest directly.
 */
#include "raw_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int listen_loopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port stays 0 from the zeroed struct, so bind picks an ephemeral port, which getsockname then
  // reads back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int send_all(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    ssize_t sent = write(fd, p, n);
    if (sent < 0 && errno == EINTR) continue;
    // A zero-byte write or a non-EINTR error gives 0, possibly after part of the data went out.
    if (sent <= 0) return 0;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return 1;
}

int recv_all(int fd, void *data, size_t n) {
  char *p = static_cast<char *>(data);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 1;
}

int parse_address(const std::string &address, int *port, int *notify_port) {
  size_t first = address.find(':');
  // For "h:5000:5001", first is 1 and second is 6; atoi stops at ':', so *port gets 5000.
  size_t second = first == std::string::npos ? first : address.find(':', first + 1);
  if (second == std::string::npos) return 0;
  *port = atoi(address.c_str() + first + 1);
  *notify_port = atoi(address.c_str() + second + 1);
  return *port > 0 && *notify_port > 0;
}

int reader::fill(size_t n) {
  if (end_ - start_ >= n) return 1;
  // Moving unread bytes to the front leaves capacity - end_ bytes of room, which is at least n
  // because n <= capacity.
  if (start_ > 0) {
    memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ < n) {
    ssize_t got = read(fd_, buf_ + end_, capacity - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    end_ += static_cast<size_t>(got);
  }
  return 1;
}

int reader::take(char *dst, size_t n) {
  // With 10 bytes buffered and n 30, 10 are copied and consumed, and recv_all reads the other 20.
  size_t have = available() < n ? available() : n;
  memcpy(dst, data(), have);
  consume(have);
  return have == n || recv_all(fd_, dst + have, n - have);
}

}  // namespace bench
