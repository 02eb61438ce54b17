// The whole client fed a fuzzed reply stream: a server thread of this
// program answers the handshake properly, then sends the input as the
// replies to whatever the client asks and ends its side of the connection.
// The client connects and runs every operation in turn; each call must
// return (libFuzzer reports a call that hangs), and everything must be
// given back afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "inner.h"
#include "channel.h"
#include "comm_thread.h"
#include "state.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

int command_listener = -1, notify_listener = -1;
std::string address;

int listen_on_loopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(fd >= 0);
  sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0 && listen(fd, 8) == 0);
  socklen_t len = sizeof sin;
  check(getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len) == 0);
  *port = ntohs(sin.sin_port);
  return fd;
}

// Accepts one connection within ten seconds, or -1.
int accept_one(int listener) {
  pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

bool read_exact(int fd, char *buf, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, buf, n);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, const char *buf, size_t n) {
  while (n > 0) {
    ssize_t put = send(fd, buf, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Reads one handshake request (its header and its blocks) and answers it
// with reply 8 and no blocks.
bool shake(int fd) {
  char header[26];
  if (!read_exact(fd, header, sizeof header)) return false;
  int count = atoi(header + 16);
  for (int i = 0; i < count; ++i) {
    char field[11] = {0};
    if (!read_exact(fd, field, 10)) return false;
    int len = atoi(field);
    std::string payload(static_cast<size_t>(len > 0 ? len : 0), '\0');
    if (len > 0 && !read_exact(fd, &payload[0], payload.size())) return false;
  }
  char ok[26] = {0};
  ok[10] = '8';
  ok[16] = '0';
  return write_all(fd, ok, sizeof ok);
}

void serve(const std::string &replies) {
  int command = accept_one(command_listener);
  check(command >= 0);
  check(shake(command) && shake(command));
  int notify = accept_one(notify_listener);
  check(notify >= 0);
  write_all(command, replies.data(), replies.size());
  shutdown(command, SHUT_WR);
  // Whatever the client still asks is read until it closes.
  char sink[4096];
  while (read(command, sink, sizeof sink) > 0) {
  }
  close(command);
  close(notify);
}

char *arg(const char *text) { return const_cast<char *>(text); }

int make_entry(int application_id, int set_id, int form_id) {
  for (int i = 0; i < result_set_slots; ++i) {
    if (ResultSet[i]) continue;
    ResultSet[i] = static_cast<ResultSetEntry *>(malloc(sizeof(ResultSetEntry)));
    *ResultSet[i] = ResultSetEntry{application_id, set_id, form_id, 0, 1, 1};
    return i;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  int command_port = 0, notify_port = 0;
  command_listener = listen_on_loopback(&command_port);
  notify_listener = listen_on_loopback(&notify_port);
  address = "127.0.0.1:" + std::to_string(command_port) + ":" + std::to_string(notify_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::thread server(serve, std::string(reinterpret_cast<const char *>(data), size));
  check(TalvorConnect(&address[0]) == 1);

  global_user_level = 2;
  int h = make_entry(1, 2, 3);
  int other = make_entry(1, 4, 3);
  int found = TalvorSearch(arg("app"), arg("form"), 0, 0, arg("a=1%b=2"), arg("u"), arg("p"));
  check(found == -1 || (found >= 0 && found < result_set_slots && ResultSet[found]));
  if (found >= 0) h = found;
  TalvorTotal(h);
  TalvorSetCurrentPosition(h, 2);
  TalvorGetCurrentPosition(h);
  TalvorLocked(h);
  free(TalvorGetValue(h, arg("f")));
  char value[] = " v ";
  TalvorSetValue(h, arg("f"), value);
  TalvorCreateNewRecord(h);
  TalvorRemoveRecord(h);
  TalvorDeleteRecord(h);
  TalvorSort(h, arg("a:1;b:-1"));
  TalvorSubSet(h, arg("lines"));
  TalvorParent(h);
  TalvorReparent(h, arg("lines"), other);
  free(TalvorRunProgram(h, arg("p"), arg("x"), 0));
  free(TalvorRunProgram(h, arg("q"), arg("y"), 1));
  TalvorClose(h);
  TalvorDisconnect();

  // Back to where the input started: no thread, no channel, no entries.
  check(wait_for_threads_to_end(10000));
  stop_communications();
  global_active_connection = 0;
  global_error = 0;
  for (int i = 0; i < result_set_slots; ++i) {
    free(ResultSet[i]);
    ResultSet[i] = nullptr;
  }
  server.join();
  return 0;
}
