// Binding the listeners and tuning accepted connections.
#include "listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "unisock.h"

namespace {

// As deep as the system allows: a burst of connections that the server is
// slow to take (a flood of silent ones among them) then waits in the queue
// instead of having its handshakes dropped and retried seconds later.
const int backlog = SOMAXCONN;

// Takes a dotted IPv4 address as it is, with no lookup; anything else is looked up as an IPv4
// stream host and the first result is used. 1 with *out set, 0 when the lookup fails or finds
// nothing.
int resolve_ipv4(const std::string &address, in_addr *out) {
  if (inet_pton(AF_INET, address.c_str(), out) == 1) return 1;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return 0;
  *out = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return 1;
}

// The port the descriptor is actually bound to, so a listener opened on port 0 reports the
// ephemeral port it got; -1 when getsockname fails.
int local_port(int fd) {
  sockaddr_in sin;
  socklen_t len = sizeof(sin);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0) return -1;
  return ntohs(sin.sin_port);
}

}  // namespace

socket_t *open_listener(const std::string &address, int port, int *bound_port, std::string *error) {
  // Only this exact text takes the library's listener; any other spelling of every interface goes
  // through the bind below.
  if (address == "0.0.0.0") {
    std::string bound = "0.0.0.0:" + std::to_string(port);
    socket_t *sock = socket_t::create_global(bound.c_str(), backlog);
    if (!sock->is_ok()) {
      char text[256];
      sock->get_error_text(text, sizeof(text));
      // Terminated by hand in case the library fills the whole buffer.
      text[sizeof(text) - 1] = '\0';
      *error = "cannot listen on " + bound + ": " + text;
      delete sock;
      return nullptr;
    }
    *bound_port = local_port(static_cast<int>(sock->MyGetActual()));
    return sock;
  }

  in_addr ip;
  if (!resolve_ipv4(address, &ip)) {
    *error = "cannot resolve listen address " + address;
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return nullptr;
  }
  int on = 1;
  // Lets a restarted server bind the port while connections of the previous run still linger in
  // TIME_WAIT; a failure here is not checked.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr = ip;
  sin.sin_port = htons(static_cast<unsigned short>(port));
  // errno comes from whichever of bind or listen failed, and the descriptor is closed before
  // returning.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof(sin)) != 0 || ::listen(fd, backlog) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
    ::close(fd);
    return nullptr;
  }
  *bound_port = local_port(fd);
  return new unix_socket(static_cast<long>(fd));
}

void set_no_delay(socket_t *sock) {
  int on = 1;
  // Small replies go out at once instead of being held back to be coalesced; the result is not
  // checked.
  setsockopt(static_cast<int>(sock->MyGetActual()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void drop_unsent(socket_t *sock) {
  linger l;
  l.l_onoff = 1;
  // Lingering on with a zero timeout makes close discard unsent data and send a reset.
  l.l_linger = 0;
  setsockopt(static_cast<int>(sock->MyGetActual()), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}
