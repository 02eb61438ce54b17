// Connect, disconnect, the handshake and the relay, against the scriptable
// test server. Every wait is bounded: a fault must end in a code, not a hang.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "channel.h"
#include "comm_thread.h"
#include "wire.h"
#include "inner.h"
#include "request.h"
#include "state.h"
#include "support/script_server.h"
#include "support/test_os.h"
#include "support/watchdog.h"

#ifndef _WIN32
using talvortest::open_descriptors;
#endif
using talvortest::Reply;
using talvortest::returns_within;
using talvortest::ScriptServer;
using talvortest::T;

namespace {

char *str(std::string &s) { return &s[0]; }

int connect_to(const ScriptServer &server) {
  std::string address = server.address();
  return TalvorConnect(str(address));
}

// Every test starts and ends with no connection and no channel.
class ConnectionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (active_com > 0) TalvorDisconnect();
    wait_for_threads_to_end(5000);
    stop_communications();
    global_active_connection = 0;
    global_error = 0;
  }
  // Sends a bare command on the channel as an operation would.
  static void send_bare(int command) { send_request(command, {}); }
};

TEST_F(ConnectionTest, AddressGivesCommandAndNotifyNames) {
  // A host that can never resolve, on any machine: a DNS label holds at most
  // 63 characters, so no query can even be built, and .invalid is reserved
  // never to resolve. The connect must fail at once whatever the network.
  const std::string host = std::string(64, 'h') + ".invalid";
  struct Case {
    std::string address, server, notify;
  } cases[] = {
      {"", ":20000", ":20001"},
      {":7000", ":7000", ":7001"},
      {":7000:8000", ":7000", ":8000"},
      {":7000:8000:9000", ":7000", ":8000"},
      {":", ":0", ":1"},
      {":abc", ":0", ":1"},
      // The notify port after the largest int wraps round instead of
      // overflowing (found while writing the address fuzz target).
      {":2147483647", ":2147483647", ":-2147483648"},
  };
  testing::internal::CaptureStderr();
  for (const Case &c : cases) {
    std::string address = host + c.address;
    EXPECT_EQ(0, TalvorConnect(str(address))) << address;
    EXPECT_EQ(talvor_err_no_thread, TalvorError()) << address;
    EXPECT_EQ(host + c.server, server_name) << address;
    EXPECT_EQ(host + c.notify, notify_server_name) << address;
  }
  // An empty host names no machine either.
  std::string empty_host = ":7000";
  EXPECT_EQ(0, TalvorConnect(str(empty_host)));
  EXPECT_STREQ(":7000", server_name);
  EXPECT_STREQ(":7001", notify_server_name);
  std::string messages = testing::internal::GetCapturedStderr();
#ifdef _WIN32
  // The Windows connect gives no socket at all when it fails.
  EXPECT_NE(std::string::npos, messages.find("Failed to connect to server\n"));
#else
  EXPECT_NE(std::string::npos, messages.find("Connection to server failed: bad address\n"));
#endif
  EXPECT_EQ(0, active_com.load());
}

TEST_F(ConnectionTest, NullOrOversizedAddressStartsNothing) {
  std::string too_long(1100, 'h');
  char *addresses[] = {nullptr, str(too_long)};
  for (char *address : addresses) {
    EXPECT_EQ(0, TalvorConnect(address));
    EXPECT_EQ(talvor_err_no_thread, TalvorError());
    EXPECT_EQ(nullptr, client_write_fp);
    EXPECT_STREQ("", server_name);
  }
}

// The name fields hold 1023 characters and a NUL. A command name of exactly
// 1024 characters must be refused whole, not cut to another port, even when
// the notify name is shorter; one character less fits and is used.
TEST_F(ConnectionTest, CommandNameOfExactly1024CharactersIsRefused) {
#ifndef _WIN32
  const int descriptors = open_descriptors();
#endif
  std::string refused = std::string(1019, 'h') + ":7000:8";  // 1019 + ":7000" = 1024
  EXPECT_EQ(0, TalvorConnect(str(refused)));
  EXPECT_EQ(talvor_err_no_thread, TalvorError());
  EXPECT_STREQ("", server_name);
  EXPECT_STREQ("", notify_server_name);
  EXPECT_EQ(nullptr, client_write_fp);
  EXPECT_EQ(nullptr, client_read_fp);
  EXPECT_EQ(0, active_com.load());
#ifndef _WIN32
  EXPECT_EQ(descriptors, open_descriptors());
#endif

  // 1023 characters fit: the names are whole (the host then fails to
  // resolve, which is another refusal).
  std::string fits = std::string(1018, 'h') + ":7000:8";
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, TalvorConnect(str(fits)));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(talvor_err_no_thread, TalvorError());
  EXPECT_EQ(std::string(1018, 'h') + ":7000", server_name);
  EXPECT_EQ(std::string(1018, 'h') + ":8", notify_server_name);
}

TEST_F(ConnectionTest, ConnectShakesHandsAndDisconnectCloses) {
  ScriptServer server;
  ASSERT_EQ(1, connect_to(server));
  EXPECT_EQ(talvor_ok, TalvorError());
  EXPECT_EQ(1, active_com.load());
  EXPECT_EQ(1, global_active_connection.load());
  ASSERT_TRUE(server.wait_for_connections(1, 1));

  auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(211, requests[0].code);
  EXPECT_EQ(1, requests[0].count);
  EXPECT_EQ(std::vector<std::string>{T("4")}, requests[0].blocks);
  EXPECT_EQ(265, requests[1].code);
  EXPECT_EQ(std::vector<std::string>{T("211")}, requests[1].blocks);

  TalvorDisconnect();
  EXPECT_EQ(talvor_ok, TalvorError());
  EXPECT_EQ(0, active_com.load());
  EXPECT_EQ(0, global_active_connection.load());
  EXPECT_EQ(nullptr, client_write_fp);
  EXPECT_EQ(1, server.codes().back());
  EXPECT_TRUE(server.wait_for_all_closed());
}

TEST_F(ConnectionTest, DisconnectWithoutThreadReports17AndChangesNothing) {
  global_active_connection = 1;
  TalvorDisconnect();
  EXPECT_EQ(talvor_err_not_running, TalvorError());
  EXPECT_EQ(talvor_err_not_running, TalvorError());  // reading the code does not change it
  EXPECT_EQ(1, global_active_connection.load());
}

TEST_F(ConnectionTest, ConnectWhileConnectedDisconnectsFirst) {
  ScriptServer first, second;
  ASSERT_EQ(1, connect_to(first));
  ASSERT_EQ(1, connect_to(second));
  EXPECT_EQ(talvor_ok, TalvorError());
  EXPECT_EQ(1, first.codes().back());
  EXPECT_EQ(1, active_com.load());
  EXPECT_EQ(1, second.command_connections());
}

TEST_F(ConnectionTest, ReconnectAfterThreadEndedKeeps17) {
  ScriptServer first, second;
  ASSERT_EQ(1, connect_to(first));
  Reply gone;
  gone.fault = Reply::close_before;
  first.push(gone);
  send_bare(59);
  EXPECT_EQ(0, read_reply(8));
  EXPECT_EQ(talvor_err_unexpected_reply, global_error);
  ASSERT_TRUE(wait_for_threads_to_end(5000));
  EXPECT_EQ(1, global_active_connection.load());  // the thread ended by itself

  ASSERT_EQ(1, connect_to(second));
  EXPECT_EQ(talvor_err_not_running, TalvorError());
  EXPECT_EQ(1, active_com.load());
}

#ifndef _WIN32
// Counted through /proc: Windows under Wine reports no count of a process's
// open handles.

// The channel of a thread that ended by itself is closed by the next
// connect: a connection made again holds exactly the descriptors the first
// one held.
TEST_F(ConnectionTest, ReconnectAfterThreadEndedLeavesNoMoreDescriptors) {
  ScriptServer server;
  ASSERT_EQ(1, connect_to(server));
  ASSERT_TRUE(server.wait_for_connections(1, 1));
  const int connected = open_descriptors();

  for (int round = 2; round <= 4; ++round) {
    Reply gone;
    gone.fault = Reply::close_before;
    server.push(gone);
    send_bare(59);
    EXPECT_EQ(0, read_reply(8));
    ASSERT_TRUE(wait_for_threads_to_end(5000));
    ASSERT_TRUE(server.wait_for_all_closed());
    ASSERT_EQ(1, connect_to(server));
    EXPECT_EQ(talvor_err_not_running, TalvorError());
    ASSERT_TRUE(server.wait_for_connections(round, round));
    EXPECT_EQ(connected, open_descriptors()) << "round " << round;
  }
}
#endif

TEST_F(ConnectionTest, FirstExchangeRejections) {
  struct Case {
    int rejections, connected, connections;
    const char *message;
  } cases[] = {
      {3, 1, 4, ""},
      {10, 0, 11, "Failed to connect to server - too many clients.\n"},
  };
  for (const Case &c : cases) {
    ScriptServer::Options options;
    options.reject_first_exchange = c.rejections;
    ScriptServer server(options);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.connected, connect_to(server)) << c.rejections;
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.message, messages);
    EXPECT_EQ(c.connected ? talvor_ok : talvor_err_no_thread, TalvorError());
    // The last connection may still wait in the server's accept queue.
    EXPECT_TRUE(server.wait_for_connections(c.connections, c.connected));
    EXPECT_EQ(c.connections, server.command_connections());
    if (c.connected) TalvorDisconnect();
    EXPECT_TRUE(server.wait_for_all_closed());
  }
}

TEST_F(ConnectionTest, VersionRejectionEndsTheHandshakeAtOnce) {
  ScriptServer::Options options;
  options.reject_version = true;
  ScriptServer server(options);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, connect_to(server));
  EXPECT_EQ("Failed to connect to server - clients/server version missmatch.\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(talvor_err_no_thread, TalvorError());
  EXPECT_EQ(1, server.command_connections());
  EXPECT_EQ(0, server.notify_connections());
  EXPECT_EQ(0, active_com.load());
  EXPECT_EQ(0, global_active_connection.load());
  EXPECT_TRUE(server.wait_for_all_closed());
}

// A server that accepts and then never answers: the connect gives up after
// its wait, and the thread lets go of the connection instead of waiting on
// it for ever or trying again.
TEST_F(ConnectionTest, SilentServerDoesNotHoldTheThread) {
  ScriptServer::Options options;
  options.silent_handshake = true;
  ScriptServer server(options);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, connect_to(server));
  EXPECT_EQ(talvor_err_no_thread, TalvorError());
  EXPECT_TRUE(server.wait_for_all_closed(15000));
  testing::internal::GetCapturedStderr();
  // Silence is not a rejection: the thread does not connect again.
  EXPECT_EQ(1, server.command_connections());
  EXPECT_EQ(0, active_com.load());
}

// Command 2 is answered by the thread itself at once, reaches the server,
// and ends the thread after its pause.
TEST_F(ConnectionTest, LocalShutdownIsAnsweredAtOnceAndEndsTheThread) {
  ScriptServer server;
  ASSERT_EQ(1, connect_to(server));
  send_bare(2);
  int code = 0, count = -1;
  ASSERT_EQ(1, read_reply(2, -1, &code, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(1, active_com.load());  // still in its pause
  ASSERT_TRUE(server.wait_for_requests(3));
  EXPECT_EQ(2, server.codes().back());
  EXPECT_TRUE(wait_for_threads_to_end(10000));
  EXPECT_EQ(0, active_com.load());
  EXPECT_TRUE(server.wait_for_all_closed());
}

#ifdef _WIN32
// Windows tries a refused connection at most 10 times, 1 second apart, and
// its connect then gives no socket at all: the thread says so and ends
// within the connect's wait.
TEST_F(ConnectionTest, RefusedConnectionIsGivenUpWithinTheWait) {
  int port = -1;
  int refusing = talvortest::open_refusing_socket(&port);
  ASSERT_GE(refusing, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, TalvorConnect(str(address)));
  EXPECT_TRUE(wait_for_threads_to_end(2000));
  EXPECT_EQ("Failed to connect to server\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ(talvor_err_no_thread, TalvorError());
  EXPECT_EQ(0, active_com.load());
  talvortest::close_descriptor(refusing);
}
#endif

// Progress replies are dropped whole, counted ones by their count and open
// lists up to their END_OF_LIST marker; the real reply after them arrives
// intact and the stream stays in step for the next request.
TEST_F(ConnectionTest, ProgressRepliesNeverReachTheCaller) {
  struct Case {
    const char *what;
    int progress, open_progress;
  } cases[] = {
      {"counted", 3, 0},
      {"open lists", 0, 2},
      {"both kinds", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto server = std::make_unique<ScriptServer>();
    ASSERT_EQ(1, connect_to(*server));
    Reply reply;
    reply.progress = c.progress;
    reply.open_progress = c.open_progress;
    reply.blocks = {T("42")};
    server->push(reply);
    Reply next;
    next.blocks = {T("43")};
    server->push(next);

    int values[2] = {0, 0};
    int counts[2] = {0, 0};
    bool in_time = returns_within(
        20,
        [&] {
          for (int i = 0; i < 2; ++i) {
            send_request(59, {3, 7});
            int code = 0;
            if (!read_reply(8, -1, &code, &counts[i]) || !read_number(&values[i])) return;
          }
        },
        [&] { server.reset(); });
    EXPECT_TRUE(in_time) << "the call hung on a progress reply";
    EXPECT_EQ(talvor_ok, global_error);
    EXPECT_EQ(1, counts[0]);
    EXPECT_EQ(42, values[0]);
    EXPECT_EQ(43, values[1]);
    if (server) {
      auto requests = server->requests();
      ASSERT_EQ(4u, requests.size());
      EXPECT_EQ(59, requests[2].code);
      EXPECT_EQ((std::vector<std::string>{T("3"), T("7")}), requests[2].blocks);
    }
    TearDown();
  }
}

TEST_F(ConnectionTest, OpenListsTravelWholeBothWays) {
  ScriptServer server;
  ASSERT_EQ(1, connect_to(server));
  std::string marker(END_OF_LIST, end_of_list_size);
  Reply reply;
  reply.count = -1;
  reply.blocks = {T("a"), T("b"), marker};
  server.push(reply);

  send_open_request(48, {"x", "y"});
  int code = 0, count = 0;
  ASSERT_EQ(1, read_reply(8, -1, &code, &count));
  EXPECT_EQ(-1, count);
  for (const std::string &expected : reply.blocks) {
    int len = 0;
    char *block = read_block(&len);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(expected, std::string(block, len));
    free(block);
  }
  auto request = server.requests().back();
  EXPECT_EQ(-1, request.count);
  EXPECT_EQ((std::vector<std::string>{T("x"), T("y"), marker}), request.blocks);
}

// A server that breaks the connection at any point: the waiting call gets a
// failure code, the thread ends and active_com falls.
TEST_F(ConnectionTest, BrokenReplyEndsInACodeNotAHang) {
  struct Case {
    Reply::Fault fault;
    int code;  // what the operation reports
  } cases[] = {
      {Reply::close_before, talvor_err_unexpected_reply}, {Reply::close_after_header, talvor_err_missing_block},
      {Reply::close_mid_block, talvor_err_missing_block}, {Reply::garbage_header, talvor_err_unexpected_reply},
      {Reply::negative_length, talvor_err_missing_block}, {Reply::huge_length, talvor_err_missing_block},
  };
  for (const Case &c : cases) {
    ScriptServer server;
    ASSERT_EQ(1, connect_to(server));
    Reply reply;
    reply.fault = c.fault;
    reply.count = 1;
    server.push(reply);
    global_error = 0;
    send_request(59, {});
    int value = 0;
    if (read_reply(8)) read_number(&value);
    EXPECT_EQ(c.code, global_error) << c.fault;
    EXPECT_TRUE(wait_for_threads_to_end(5000)) << c.fault;
    EXPECT_EQ(0, active_com.load());
    // A later operation is refused without touching the dead channel.
    EXPECT_EQ(0, require_connection());
    EXPECT_EQ(talvor_err_not_connected, global_error);
    TearDown();
  }
}

TEST_F(ConnectionTest, EndlessProgressThatStopsEndsInACode) {
  auto server = std::make_unique<ScriptServer>();
  ASSERT_EQ(1, connect_to(*server));
  Reply reply;
  reply.fault = Reply::endless_progress;
  server->push(reply);
  send_request(59, {});
  std::thread stopper([&server] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.reset();
  });
  EXPECT_EQ(0, read_reply(8));
  EXPECT_EQ(talvor_err_unexpected_reply, global_error);
  stopper.join();
  EXPECT_TRUE(wait_for_threads_to_end(5000));
}

}  // namespace
