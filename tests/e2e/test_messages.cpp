// Failures in words: each failure's message names the operation and what
// matters (the address and the cause of a connect, the field, form,
// position or SQL error the server gave as its reason), and is empty after a
// success.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "inner.h"
#include "support/test_os.h"
#include "talvor/talvor.h"

namespace talvore2e {
namespace {

// Adds nothing to EndToEnd; it only gives these tests their own suite name.
class Messages : public EndToEnd {};

// The message must hold every one of these words.
void expect_words(const std::string &message, const std::vector<std::string> &words) {
  // Each word is checked on its own, so every missing word gets its own failure, and the order of
  // the words in the message is not checked.
  for (const std::string &w : words)
    EXPECT_NE(std::string::npos, message.find(w)) << "\"" << w << "\" not in: " << message;
}

TEST_F(Messages, RefusalsNameWhatTheServerRefusedAndWhy) {
  // With the right password, only the form, the search item or a deliberately wrong password
  // causes a refusal.
  const demo_user &manager = user_of_level(2);
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  // The position case moves to total + 1000, and its message must name both that position and the
  // total.
  const int total = TalvorTotal(h);
  ASSERT_GT(total, 0);
  struct refusal {
    const char *what;
    std::function<void()> call;
    int code;
    std::vector<std::string> words;
  };
  const std::string past = std::to_string(total + 1000);
  // Each case holds the call that must fail, the code it must leave and the words its message must
  // hold.
  const refusal cases[] = {
      {"wrong password",
       [&] { search_as("customers", "", manager.name, "not-the-password"); },
       talvor_err_login,
       {"search", "login refused"}},
      {"unknown form",
       [&] { search_as("custmers", "", manager.name, manager.password); },
       talvor_err_no_such_form,
       {"search", "custmers"}},
      {"unknown field",
       [&] { free(TalvorGetValue(h, (char *)"nmae")); },
       talvor_err_unexpected_reply,
       {"get value", "nmae", "refused"}},
      {"position past the end",
       [&] { TalvorSetCurrentPosition(h, total + 1000); },
       talvor_err_unexpected_reply,
       {"set current position", past, std::to_string(total)}},
      {"bad program",
       [&] { free(TalvorRunProgram(h, (char *)"SELEC 1", (char *)"", 1)); },
       talvor_err_unexpected_reply,
       {"run program", "SELEC", "syntax error"}},
      {"unknown field in a search item",
       [&] { search_as("customers", "colour=red", manager.name, manager.password); },
       talvor_err_unexpected_reply,
       {"search", "colour"}},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    // A refused login ends the session's login: each case starts afresh.
    h = search("customers", "");
    ASSERT_GE(h, 0);
    c.call();
    EXPECT_EQ(c.code, TalvorError());
    // The message is copied here because the next successful search clears it.
    const std::string message = talvor_error_message();
    expect_words(message, c.words);
    // Only refusals coming back as an unexpected reply carry a server code; a refused login or an
    // unknown form must leave it at 0.
    if (c.code == talvor_err_unexpected_reply) {
      EXPECT_NE(0, talvor_conn_server_code(talvor_default_conn())) << message;
    } else {
      EXPECT_EQ(0, talvor_conn_server_code(talvor_default_conn())) << message;
    }
    printf("%-32s %s\n", c.what, message.c_str());
    // A success clears it, and the connection goes on.
    int again = search("customers", "");
    ASSERT_GE(again, 0);
    EXPECT_EQ(total, TalvorTotal(again));
    EXPECT_STREQ("", talvor_error_message());
    EXPECT_EQ(0, talvor_conn_server_code(talvor_default_conn()));
  }
}

TEST_F(Messages, ConnectFailuresNameTheAddressAndTheCause) {
  int port = -1;
  // Connecting to this port is refused, and the descriptor stays open until both cases are done.
  int refusing = talvortest::open_refusing_socket(&port);
  ASSERT_GE(refusing, 0);
  const std::string closed = "127.0.0.1:" + std::to_string(port);
  struct failure {
    const char *what;
    std::string address;
    std::vector<std::string> words;
  };
  const failure cases[] = {
      {"refused", closed, {"connect", closed, "refused"}},
      {"name not found", "no-such-host.invalid:4000", {"connect", "no-such-host.invalid", "not found"}},
  };
  for (const failure &f : cases) {
    SCOPED_TRACE(f.what);
    // talvor_open returns an object even when the connect fails; the failure is then read from
    // that object.
    talvor_conn *c = talvor_open(f.address.c_str(), 1500);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(talvor_err_no_thread, talvor_conn_error(c));
    const std::string message = talvor_conn_message(c);
    expect_words(message, f.words);
    printf("%-32s %s\n", f.what, message.c_str());
    talvor_conn_close(c);
  }
  talvortest::close_descriptor(refusing);

  // The default connection is untouched by the others' failures.
  EXPECT_GE(search("customers", ""), 0);
  EXPECT_STREQ("", talvor_error_message());
}

// A refused connect is told at once, while the design's retries still run:
// another thread reads it from the message during the wait.
TEST(ConnectMessage, ARefusalIsToldAtOnceWhileTheTriesGoOn) {
  int port = -1;
  int refusing = talvortest::open_refusing_socket(&port);
  ASSERT_GE(refusing, 0);
  const std::string closed = "127.0.0.1:" + std::to_string(port);
  talvor_conn *c = talvor_default_conn();
  // A timeout is set so the connect keeps retrying; it is reset to 0 at the end so later tests do
  // not inherit it.
  talvor_conn_set_connect_timeout(c, 4000);
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  // The connect runs on its own thread so this thread can read the message while the connect is
  // still waiting.
  std::thread connecting([&] {
    talvor_connect(closed.c_str());
    done = true;
  });
  std::string seen;
  double told_ms = -1;
  // The loop polls every 5 ms until "refused" appears or the connect returns; told_ms stays -1 if
  // "refused" never appeared.
  while (!done && told_ms < 0) {
    seen = talvor_conn_message(c);
    if (seen.find("refused") != std::string::npos)
      told_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  connecting.join();
  const double returned_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  printf("refusal told after %.0f ms: \"%s\"; the connect returned after %.0f ms\n", told_ms, seen.c_str(),
         returned_ms);
  ASSERT_GE(told_ms, 0) << "the refusal was never told during the wait; last: " << seen;
  EXPECT_NE(std::string::npos, seen.find(closed)) << seen;
  // The refusal must be visible strictly before talvor_connect returned.
  EXPECT_LT(told_ms, returned_ms);
  // After the join, the failed connect leaves talvor_err_no_thread, the same code talvor_open
  // leaves for its connection.
  EXPECT_EQ(talvor_err_no_thread, talvor_error());
  expect_words(talvor_error_message(), {"connect", closed, "refused"});
  talvor_conn_set_connect_timeout(c, 0);
  talvortest::close_descriptor(refusing);
}

}  // namespace
}  // namespace talvore2e
