// The two baselines every round trip of the client library is measured
// against, in the same process and on the same server:
//
// - bare_client sends a request's bytes straight on its socket with one
//   write and reads the reply with buffered reads: what the network and
//   the server cost.
// - minimal_relay has the library's shape at its cheapest: the caller writes
//   the request to a pipe in one write, a relay thread reads it, sends it on
//   the socket in one write, reads the reply with buffered reads and passes
//   it back through a second pipe in one write. It is the floor for a
//   client built this way.
//
// Both hand the last block of a reply to their caller in a new malloc'ed
// buffer, as the library does with a value.
#ifndef TALVOR_BENCH_BASELINE_CLIENTS_H
#define TALVOR_BENCH_BASELINE_CLIENTS_H

#include <memory>
#include <string>
#include <thread>

#include "raw_io.h"

namespace bench {

// A request as the library's caller writes it to its pipe: the channel
// header's three lines and each block with a "%010d" length field.
std::string pipe_form(const std::string &wire_request);

class bare_client {
 public:
  ~bare_client();
  // Connects, shakes hands and opens the notify connection. 1 on success.
  int connect(const std::string &address);
  // Sends the disconnect command, reads its answer, closes both sockets.
  void disconnect();
  // One request and its reply. The reply code, or -1 when the connection
  // failed; *last (when given) is the last block, which the caller frees.
  int round_trip(const std::string &request, char **last = nullptr, int *last_len = nullptr);

 private:
  int fd_ = -1, notify_ = -1;
  std::unique_ptr<reader> in_;
};

class minimal_relay {
 public:
  ~minimal_relay();
  // Connects as bare_client does and starts the relay thread. 1 on success.
  int connect(const std::string &address);
  void disconnect();
  // One request, given in pipe_form, and its reply, as round_trip above.
  int round_trip(const std::string &pipe_request, char **last = nullptr, int *last_len = nullptr);

 private:
  void relay();
  int sock_ = -1, notify_ = -1;
  int request_pipe_[2] = {-1, -1}, reply_pipe_[2] = {-1, -1};
  std::unique_ptr<reader> in_;
  std::thread thread_;
};

}  // namespace bench

#endif
