// The relay alone, without a server: requests go in through the command
// pipe, the server's bytes come from an in-memory socket, and what the
// relay passes on is read back raw from the reply pipe.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel.h"
#include "platform.h"
#include "relay.h"
#include "support/memory_socket.h"

namespace {

const std::string kMarker("0?432984_|_END_OF_LIST\0", 23);

std::string T(const char *text) { return std::string(text, strlen(text) + 1); }

std::string wire_header(int code, int count) {
  char h[command_header_size];
  encode_command_header(h, code, count);
  return std::string(h, sizeof h);
}

// A block as the server may send it, and as the relay writes it on the
// reply pipe: "%10d" and the payload.
std::string frame(const std::string &payload) {
  char field[block_length_field_size];
  encode_block_length(field, static_cast<int>(payload.size()));
  return std::string(field, sizeof field) + payload;
}

std::string wire_reply(int code, int count, const std::vector<std::string> &blocks) {
  std::string out = wire_header(code, count);
  for (const std::string &b : blocks) out += frame(b);
  return out;
}

std::string pipe_reply(int code, int count, const std::vector<std::string> &blocks) {
  char h[channel_header_size + 1];
  encode_channel_header(h, 0, code, count);
  std::string out(h, channel_header_size);
  for (const std::string &b : blocks) out += frame(b);
  return out;
}

// One relay run: requests written to the command pipe, whose caller end is
// then closed (the relay ends there), the server's bytes from memory.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, start_communications());
    ends_ = take_thread_ends();
  }
  void TearDown() override {
    close_thread_ends(&ends_);
    stop_communications();
  }

  // Writes the request as the core does, whole.
  void request(int code, const std::vector<std::string> &texts, bool open = false) {
    ASSERT_EQ(0, channel_begin_request(code, open ? -1 : static_cast<int>(texts.size())));
    for (const std::string &t : texts) ASSERT_EQ(0, channel_add_block(t.c_str()));
    if (open) {
      ASSERT_EQ(0, channel_add_block(kMarker.c_str()));
    }
    ASSERT_EQ(0, channel_end_request());
  }

  // Runs the relay to its end over server_bytes; returns its result.
  int run(const std::string &server_bytes) {
    stream_close(client_write_fp);
    client_write_fp = nullptr;
    sock_.reset(new memory_socket(server_bytes.data(), server_bytes.size()));
    int result = run_relay(ends_, sock_.get());
    // The thread closes its ends when the relay is over: the caller then
    // reads to the end of the reply pipe.
    close_thread_ends(&ends_);
    return result;
  }

  std::string replies() {
    std::string out;
    char c;
    while (stream_read(client_read_fp, &c, 1)) out += c;
    return out;
  }
  const std::string &sent() const { return sock_->written(); }

  channel_thread_ends ends_ = {};
  std::unique_ptr<memory_socket> sock_;
};

// Progress replies (code 84), counted or open lists, never reach the reply
// pipe; the final reply after them does, and so do later replies.
TEST_F(RelayTest, ProgressRepliesAreDropped) {
  request(59, {T("3"), T("7")});
  request(59, {T("4")});
  std::string server = wire_reply(84, 1, {T("50")}) + wire_reply(84, -1, {T("50"), T("x"), kMarker}) +
                       wire_reply(84, 0, {}) + wire_reply(8, 1, {T("42")}) + wire_reply(84, -1, {kMarker + "tail"}) +
                       wire_reply(8, 2, {T("1"), T("2")});
  EXPECT_EQ(0, run(server));  // ends at the closed command pipe
  EXPECT_EQ(pipe_reply(8, 1, {T("42")}) + pipe_reply(8, 2, {T("1"), T("2")}), replies());
  EXPECT_EQ(wire_reply(59, 2, {T("3"), T("7")}) + wire_reply(59, 1, {T("4")}), sent());
  EXPECT_EQ(0u, sock_->remaining());
}

// An open list travels whole both ways, its marker included, and the
// stream stays in step for the reply after it. A zero-filled length field
// from the server reaches the pipe as "%10d".
TEST_F(RelayTest, OpenListPassesThrough) {
  request(48, {T("x"), T("y")}, true);
  request(59, {});
  std::string long_block(40000, 'v');
  std::string server =
      wire_reply(8, -1, {T("a"), long_block, T("b"), kMarker}) + wire_header(8, 1) + "0000000003" + T("ok");
  EXPECT_EQ(0, run(server));
  EXPECT_EQ(pipe_reply(8, -1, {T("a"), long_block, T("b"), kMarker}) + pipe_reply(8, 1, {T("ok")}), replies());
  EXPECT_EQ(wire_reply(48, -1, {T("x"), T("y"), kMarker}) + wire_reply(59, 0, {}), sent());
}

// A reply cut at every byte: the relay ends (connection failed) and what
// reached the reply pipe is a prefix of the reply's frames, never bytes of
// its own; a progress reply cut short passes nothing at all.
TEST_F(RelayTest, ReplyCutAtEachByteEndsTheRelay) {
  const std::string progress = wire_reply(84, -1, {T("50"), kMarker});
  const std::string reply = wire_reply(8, 2, {T("12"), std::string(300, 'r')});
  const std::string whole = progress + reply;
  const std::string expected = pipe_reply(8, 2, {T("12"), std::string(300, 'r')});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    TearDown();
    SetUp();
    request(59, {T("1")});
    EXPECT_EQ(0, run(whole.substr(0, cut)));
    std::string got = replies();
    if (cut <= progress.size())
      EXPECT_EQ("", got);
    else
      EXPECT_EQ(expected.substr(0, got.size()), got);
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(wire_reply(59, 1, {T("1")}), sent());
  }
}

// The disconnect ends the relay after the server's answer, which is read
// and not passed on; the requests before it were relayed.
TEST_F(RelayTest, DisconnectEndsTheRelay) {
  request(59, {});
  request(1, {});
  request(59, {});  // never read
  EXPECT_EQ(1, run(wire_reply(8, 0, {}) + wire_reply(8, 0, {})));
  EXPECT_EQ(pipe_reply(8, 0, {}), replies());
  EXPECT_EQ(wire_reply(59, 0, {}) + wire_reply(1, 0, {}), sent());
}

}  // namespace
