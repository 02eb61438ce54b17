// The connect address: the names of the two connections derived from any
// text, checked against the rule written out independently, and the command
// name split again as the socket layer splits it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "address.h"
#include "sockio.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

// A port as the address gives it: strtoll's reading, saturated to int.
long long port_of(const char *text) {
  long long v = strtoll(text, nullptr, 10);
  if (v > 2147483647LL) v = 2147483647LL;
  if (v < -2147483648LL) v = -2147483648LL;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // a C text ends at its first NUL

  // The expected names, from the text itself.
  size_t first = text.find(':');
  std::string host = text.substr(0, first);
  long long command = 20000, notify = 20001;
  if (first != std::string::npos) {
    command = port_of(text.c_str() + first + 1);
    notify = command + 1;
    if (notify > 2147483647LL) notify = -2147483648LL;  // shown as the int it wraps to
    size_t second = text.find(':', first + 1);
    if (second != std::string::npos) notify = port_of(text.c_str() + second + 1);
  }
  std::string want_server = host + ":" + std::to_string(command);
  std::string want_notify = host + ":" + std::to_string(notify);
  bool fits = want_server.size() < name_field_size && want_notify.size() < name_field_size;

  std::string copy = text;
  char server[name_field_size], notify_name[name_field_size];
  memset(server, 'x', sizeof server);
  memset(notify_name, 'x', sizeof notify_name);
  int made = make_connection_names(&copy[0], server, notify_name);
  check(made == (fits ? 1 : 0));
  check(memchr(server, '\0', sizeof server) != nullptr);
  check(memchr(notify_name, '\0', sizeof notify_name) != nullptr);
  if (!made) {
    check(server[0] == '\0' && notify_name[0] == '\0');
    return 0;
  }
  check(want_server == server);
  check(want_notify == notify_name);

  // The socket layer takes the host back out of the name, and the port when
  // it is one of 0..65535 written as digits; it refuses anything else.
  char split_host[socket_max_host_length + 1];
  unsigned short split_port = 0;
  int split = split_socket_address(server, split_host, &split_port);
  bool usable = host.size() <= socket_max_host_length && command >= 0 && command <= 65535;
  check(split == (usable ? 1 : 0));
  if (split) {
    check(host == split_host);
    check(split_port == command);
  }
  return 0;
}
