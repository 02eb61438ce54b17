// The server's request reading against peers that announce more than they
// send: memory follows the bytes that arrive, not the lengths announced.
// This program replaces the global operator new to see the largest single
// allocation, so it is a program of its own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>

#include "frames.h"
#include "support/memory_socket.h"
#include "wire.h"

namespace {
std::atomic<bool> tracking{false};
std::atomic<size_t> largest{0};
}  // namespace

// Both sides go to malloc and free; GCC cannot see that they are paired.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(size_t n) {
  if (tracking.load()) {
    size_t seen = largest.load();
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
  }
  void *p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }

namespace {

std::string header(int code, int count) {
  char h[command_header_size];
  encode_command_header(h, code, count);
  return std::string(h, sizeof h);
}

std::string block(const std::string &payload) {
  char field[block_length_field_size];
  encode_block_length(field, static_cast<int>(payload.size()));
  return std::string(field, sizeof field) + payload;
}

// Reads one request from bytes, noting the largest allocation meanwhile.
int read_tracked(const std::string &bytes, request *req, size_t *largest_allocation) {
  memory_socket sock(bytes.data(), bytes.size());
  largest = 0;
  tracking = true;
  int status = read_request(&sock, request_limits(), -1, req);
  tracking = false;
  *largest_allocation = largest.load();
  return status;
}

TEST(ServerFrames, AnnouncedBlockLengthIsNotAllocatedBeforeItsBytesArrive) {
  // 36 bytes on the wire announcing a 60 MB block, then the peer stops.
  std::string bytes = header(211, 1) + "  62914560";
  request req;
  size_t largest_allocation = 0;
  EXPECT_EQ(read_broken, read_tracked(bytes, &req, &largest_allocation));
  EXPECT_LT(largest_allocation, 1024u * 1024u);
}

TEST(ServerFrames, PartOfAHugeBlockCostsAboutWhatArrived) {
  std::string bytes = header(110, 1) + "  62914560" + std::string(300 * 1024, 'x');
  request req;
  size_t largest_allocation = 0;
  EXPECT_EQ(read_broken, read_tracked(bytes, &req, &largest_allocation));
  EXPECT_LT(largest_allocation, 2u * 1024u * 1024u);
}

// Blocks around and well past the size the reader takes at a time arrive
// whole, byte for byte, and the next block starts where it should.
TEST(ServerFrames, LongBlocksArriveIntact) {
  for (size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 131 + 7);
    std::string bytes = header(120, 2) + block(payload) + block(std::string("after\0", 6));
    memory_socket sock(bytes.data(), bytes.size());
    request req;
    ASSERT_EQ(read_ok, read_request(&sock, request_limits(), -1, &req)) << size;
    ASSERT_EQ(2u, req.blocks.size()) << size;
    EXPECT_TRUE(req.blocks[0] == payload) << size;
    EXPECT_EQ(std::string("after\0", 6), req.blocks[1]) << size;
    EXPECT_EQ(0u, sock.remaining()) << size;
  }
}

// A peer that sends some bytes and then stays silent: a timed wait past its
// bytes sees nothing, and an untimed read would wait for ever.
class silent_peer : public memory_socket {
 public:
  using memory_socket::memory_socket;
  using memory_socket::read;
  long read(void *buf, size_t min_size, size_t max_size, time_t timeout) override {
    if (remaining() == 0) return 0;
    return memory_socket::read(buf, min_size, max_size, timeout);
  }
  int read(void *buf, size_t size) override {
    waited_without_limit = true;
    return memory_socket::read(buf, size);
  }
  bool waited_without_limit = false;
};

TEST(ServerFrames, TimedRequestMustArriveWholeNotJustItsHeader) {
  const std::string cases[] = {
      header(211, 1),                                         // the block never starts
      header(211, 1) + "         5",                          // its length, then nothing
      header(211, 2) + block(std::string("4\0", 2)) + "   ",  // second block cut in its length
  };
  for (const std::string &bytes : cases) {
    silent_peer sock(bytes.data(), bytes.size());
    request req;
    EXPECT_EQ(read_timeout, read_request(&sock, request_limits(), 5, &req)) << bytes.size();
    EXPECT_FALSE(sock.waited_without_limit) << bytes.size();
  }
}

TEST(ServerFrames, BlockCutShortIsBroken) {
  std::string bytes = header(120, 1) + "    100000" + std::string(99999, 'y');
  memory_socket sock(bytes.data(), bytes.size());
  request req;
  EXPECT_EQ(read_broken, read_request(&sock, request_limits(), -1, &req));
  EXPECT_TRUE(req.blocks.empty());
}

// Limits that drop a request beyond them read it to its end, keep nothing
// of it, and leave the stream in step; without dropping, such a request
// ends the stream. The marker closing a list is no block of it.
TEST(ServerFrames, RequestBeyondTheLimitsIsDroppedWholeOrEndsTheStream) {
  const std::string marker(END_OF_LIST, end_of_list_size);
  auto blocks = [](int n, size_t size) {
    std::string b;
    for (int i = 0; i < n; ++i) b += block(std::string(size, 'b'));
    return b;
  };
  struct limit_case {
    const char *what;
    std::string request;
    int dropping;  // status when requests beyond the limits are dropped
    int ending;    // status when they end the stream
  } cases[] = {
      {"three blocks", header(120, 3) + blocks(3, 9), read_ok, read_ok},
      {"four blocks", header(120, 4) + blocks(4, 9), read_over_limit, read_broken},
      {"a list of three", header(120, -1) + blocks(3, 9) + block(marker), read_ok, read_ok},
      {"a list of four", header(120, -1) + blocks(4, 9) + block(marker), read_over_limit, read_broken},
      {"100 bytes", header(120, 2) + blocks(1, 50) + blocks(1, 50), read_ok, read_ok},
      {"101 bytes", header(120, 2) + blocks(1, 50) + blocks(1, 51), read_over_limit, read_broken},
  };
  for (const limit_case &lc : cases) {
    SCOPED_TRACE(lc.what);
    for (bool drop : {true, false}) {
      request_limits limits;
      limits.max_blocks = 3;
      limits.max_bytes = 100;
      limits.drop_beyond = drop;
      std::string bytes = lc.request + header(59, 1) + block("next");
      memory_socket sock(bytes.data(), bytes.size());
      request req;
      int status = read_request(&sock, limits, -1, &req);
      EXPECT_EQ(status, drop ? lc.dropping : lc.ending) << "dropping " << drop;
      if (status == read_over_limit) {
        EXPECT_TRUE(req.blocks.empty());
      }
      if (status != read_broken) {
        // The next request is read from where it starts.
        ASSERT_EQ(read_ok, read_request(&sock, limits, -1, &req));
        EXPECT_EQ(req.code, 59);
        ASSERT_EQ(req.blocks.size(), 1u);
        EXPECT_EQ(req.blocks[0], "next");
      }
    }
  }
}

}  // namespace
