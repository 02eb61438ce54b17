// Framing of channel headers and blocks on the in-process pipes, pinned to
// the exact bytes, and the readers' handling of short or odd input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "compat.h"
#include "platform.h"
#include "wire.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#endif

namespace {

// A channel header as it appears on a pipe: three lines on POSIX; on Windows
// one 26-byte record laid out as the wire's command header, the socket
// field as text at offset 0.
std::string header_bytes(int command, int count) {
#ifdef _WIN32
  std::string code = std::to_string(command), n = std::to_string(count);
  code.resize(6, '\0');
  n.resize(10, '\0');
  return std::string("0", 1) + std::string(9, '\0') + code + n;
#else
  char lines[34];
  snprintf(lines, sizeof lines, "%010d\n%010d\n%010d\n", 0, command, count);
  return lines;
#endif
}

#ifdef _WIN32
// Every block writer uses a length field with leading spaces.
const char kTextField4[] = "         4";
const char kTextField1[] = "         1";
#else
// pipe_print zero-fills its length field.
const char kTextField4[] = "0000000004";
const char kTextField1[] = "0000000001";
#endif

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, start_communications()); }
  void TearDown() override { stop_communications(); }

  // Reads exactly n raw bytes that a caller-side writer put on the command pipe.
  static std::string raw_from_command_pipe(size_t n) {
    std::string bytes(n, '\0');
    EXPECT_EQ(1, stream_read(server_read_fp, &bytes[0], n));
    return bytes;
  }
  // Puts raw bytes on the reply pipe for the caller side to read.
  static void raw_to_reply_pipe(const std::string &bytes) {
    ASSERT_EQ(1, stream_write(server_write_fp, bytes.data(), bytes.size()));
    stream_flush(server_write_fp);
  }
};

TEST_F(ChannelTest, HeaderBytes) {
  struct Case {
    int command, count;
    std::string bytes;
  } cases[] = {
#ifdef _WIN32
      {59, 2,
       std::string("0\0\0\0\0\0\0\0\0\0"
                   "59\0\0\0\0"
                   "2\0\0\0\0\0\0\0\0\0",
                   26)},
      {48, -1,
       std::string("0\0\0\0\0\0\0\0\0\0"
                   "48\0\0\0\0"
                   "-1\0\0\0\0\0\0\0\0",
                   26)},
      {0, 0,
       std::string("0\0\0\0\0\0\0\0\0\0"
                   "0\0\0\0\0\0"
                   "0\0\0\0\0\0\0\0\0\0",
                   26)},
#else
      {59, 2, "0000000000\n0000000059\n0000000002\n"},
      {48, -1, "0000000000\n0000000048\n-000000001\n"},
      {0, 0, "0000000000\n0000000000\n0000000000\n"},
      {2147483647, 1234567890, "0000000000\n2147483647\n1234567890\n"},
      // Wider than its line: printf's text, cut to the header's 33 bytes.
      {7, -2147483647, "0000000000\n0000000007\n-2147483647"},
#endif
  };
  for (const Case &c : cases) {
    EXPECT_EQ(0, write_command_to_pipe(client_write_fp, c.command, c.count, nullptr));
    EXPECT_EQ(c.bytes, raw_from_command_pipe(c.bytes.size())) << c.command;
    EXPECT_EQ(c.bytes, header_bytes(c.command, c.count));
  }
}

TEST_F(ChannelTest, PipePrintSendsTextWithItsNul) {
  pipe_print(client_write_fp, (char *)"abc", nullptr);
  EXPECT_EQ(kTextField4 + std::string("abc\0", 4), raw_from_command_pipe(14));
  pipe_print(client_write_fp, (char *)"", nullptr);
  EXPECT_EQ(kTextField1 + std::string("\0", 1), raw_from_command_pipe(11));
  pipe_print(client_write_fp, nullptr, nullptr);
  EXPECT_EQ(kTextField1 + std::string("\0", 1), raw_from_command_pipe(11));
}

TEST_F(ChannelTest, PipeSendUsesSpacePaddedLength) {
  EXPECT_EQ(3, pipe_send(client_write_fp, 3, (char *)"xyz", nullptr));
  EXPECT_EQ(std::string("         3xyz"), raw_from_command_pipe(13));
}

TEST_F(ChannelTest, BlockReaderAcceptsBothLengthForms) {
  raw_to_reply_pipe(std::string("0000000004abc\0", 14));
  raw_to_reply_pipe(std::string("         4abc\0", 14));
  for (int i = 0; i < 2; ++i) {
    int len = -1;
    char *data = pipe_get_alloc(client_read_fp, &len);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(4, len);
    EXPECT_EQ(0, memcmp(data, "abc", 4));
    free(data);
  }
}

TEST_F(ChannelTest, EmptyBlockIsMissingAndStreamStaysInStep) {
  raw_to_reply_pipe("         0");
  raw_to_reply_pipe(header_bytes(8, 1));
  int len = -1;
  EXPECT_EQ(nullptr, pipe_get_alloc(client_read_fp, &len));
  EXPECT_EQ(0, len);
  int code = -1, count = -1;
  EXPECT_EQ(0, read_command_from_pipe(client_read_fp, &code, &count, nullptr));
  EXPECT_EQ(8, code);
  EXPECT_EQ(1, count);
}

TEST_F(ChannelTest, BothHeaderReadersAgree) {
  raw_to_reply_pipe(header_bytes(57, -1));
  raw_to_reply_pipe(header_bytes(57, -1));
  int c1 = 0, n1 = 0, c2 = 0, n2 = 0;
  read_command_from_pipe(client_read_fp, &c1, &n1, nullptr);
  read_command_from_pipe_no_progress(client_read_fp, &c2, &n2, nullptr);
  EXPECT_EQ(57, c1);
  EXPECT_EQ(-1, n1);
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(n1, n2);
}

TEST_F(ChannelTest, PipeGetDropsWhatDoesNotFit) {
  raw_to_reply_pipe("         6abcdef");
  raw_to_reply_pipe(std::string("         2z\0", 12));
  char buf[4] = {0};
  EXPECT_EQ(6, pipe_get(buf, 3, client_read_fp));
  EXPECT_EQ(0, memcmp(buf, "abc", 3));
  EXPECT_EQ(2, pipe_get(buf, 4, client_read_fp));
  EXPECT_EQ('z', buf[0]);
}

TEST_F(ChannelTest, PipeGetOfAnEmptyBlockReadsNothingMore) {
  raw_to_reply_pipe("         0");
  raw_to_reply_pipe(std::string("         2z\0", 12));
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(0, pipe_get(buf, 4, client_read_fp));
#ifdef _WIN32
  EXPECT_EQ('\0', buf[0]);  // an empty text
#endif
  EXPECT_EQ(2, pipe_get(buf, 4, client_read_fp));
  EXPECT_EQ('z', buf[0]);
}

TEST_F(ChannelTest, SocketFieldCarriesAReference) {
  socket_t *fake = reinterpret_cast<socket_t *>(this);
  write_sock_and_command_to_pipe(client_write_fp, fake, 7, 0);
  write_sock_and_command_to_pipe(client_write_fp, nullptr, 7, 0);
  socket_t *got = nullptr;
  int code = 0, count = 0;
  read_command_from_pipe(server_read_fp, &code, &count, &got);
  EXPECT_EQ(fake, got);
  EXPECT_EQ(7, code);
  read_command_from_pipe(server_read_fp, &code, &count, &got);
  EXPECT_EQ(nullptr, got);
}

TEST_F(ChannelTest, EndOfStreamIsReportedNotDecoded) {
  raw_to_reply_pipe(header_bytes(8, 1).substr(0, 19));  // a header cut short
  stream_close(server_write_fp);
  server_write_fp = nullptr;
  int code = -1, count = -1;
  EXPECT_EQ(-1, read_command_from_pipe(client_read_fp, &code, &count, nullptr));
  EXPECT_EQ(0, code);
  EXPECT_EQ(0, count);
  int len = -1;
  EXPECT_EQ(nullptr, pipe_get_alloc(client_read_fp, &len));
  EXPECT_EQ(0, len);
}

// A block far larger than the pipe's buffer (and than the pieces a writer
// hands the pipe at a time) arrives whole while the reader takes it in.
TEST_F(ChannelTest, LargeBlockArrivesWhole) {
  std::string payload(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 1024);
  std::thread writer([&] { pipe_send(server_write_fp, (int)payload.size(), &payload[0], nullptr); });
  int len = 0;
  char *data = pipe_get_alloc(client_read_fp, &len);
  writer.join();
  ASSERT_NE(nullptr, data);
  EXPECT_EQ(payload, std::string(data, len));
  free(data);
}

// No child process the host starts may hold the channel open.
TEST_F(ChannelTest, PipesAreNotInherited) {
  for (pipe_stream f : {client_read_fp, client_write_fp, server_read_fp, server_write_fp, client_read_notify_fp,
                        server_write_notify_fp}) {
#ifdef _WIN32
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(f, &flags));
    EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
#else
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
#endif
  }
}

#ifndef _WIN32
// Windows channels put every frame into the pipe as it is written (in
// pieces of at most 1024 bytes), so this holds for the POSIX streams only.

// Bytes waiting in the command pipe itself (beyond any stream buffer).
int bytes_in_command_pipe() {
  int n = -1;
  ioctl(fileno(server_read_fp), FIONREAD, &n);
  return n;
}

// The caller's request reaches the pipe in one piece, byte for byte as
// frames written one at a time, when it ends, and not before.
TEST_F(ChannelTest, RequestReachesThePipeWholeWhenItEnds) {
  struct Case {
    const char *what;
    int count;
    std::vector<std::string> blocks;
    std::string bytes;
  } cases[] = {
      {"two blocks",
       2,
       {"1", "22"},
       std::string("0000000000\n0000000059\n0000000002\n0000000002"
                   "1\0"
                   "0000000003"
                   "22\0",
                   58)},
      {"no blocks", 0, {}, "0000000000\n0000000059\n0000000000\n"},
      {"open list",
       -1,
       {"a", "0?432984_|_END_OF_LIST"},
       std::string("0000000000\n0000000059\n-000000001\n0000000002a\0"
                   "00000000230?432984_|_END_OF_LIST\0",
                   78)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, channel_begin_request(59, c.count));
    for (const std::string &b : c.blocks) {
      EXPECT_EQ(0, bytes_in_command_pipe());
      ASSERT_EQ(0, channel_add_block(b.c_str()));
    }
    EXPECT_EQ(0, bytes_in_command_pipe());
    ASSERT_EQ(0, channel_end_request());
    EXPECT_EQ((int)c.bytes.size(), bytes_in_command_pipe());
    EXPECT_EQ(c.bytes, raw_from_command_pipe(c.bytes.size()));
  }
}
#endif

TEST(StripLf, ReplacesEveryLineEnd) {
  char text[] = "a\r\nb\nc";
  strip_lf(text);
  EXPECT_EQ(0, memcmp(text, "a\0\0b\0c", 7));
}

}  // namespace
