// What the benchmark's server and its clients agree on beyond the
// protocol: the values on offer and the request that echoes a client's
// last request back.
#ifndef TALVOR_BENCH_BENCH_PROTOCOL_H
#define TALVOR_BENCH_BENCH_PROTOCOL_H

#include <string>
#include <utility>
#include <vector>

#include "wire.h"

// One block, a command code: answered 8 with the last request of that code.
enum { bench_command_echo_last = 9001 };

// Field names of get value and the size of the value each returns (its NUL
// included).
inline std::vector<std::pair<std::string, int>> bench_value_sizes() {
  return {{"short", 16}, {"mib1", 1 << 20}, {"mib16", 16 << 20}};
}

// A whole reply or request as it travels: header and block frames.
inline std::string bench_reply(int code, const std::vector<std::string> &blocks, int count = -2) {
  std::string out(command_header_size, '\0');
  encode_command_header(&out[0], code, count == -2 ? (int)blocks.size() : count);
  for (const std::string &b : blocks) {
    size_t at = out.size();
    out.resize(at + block_frame_size((int)b.size()));
    encode_block(&out[at], b.data(), (int)b.size());
  }
  return out;
}

#endif
