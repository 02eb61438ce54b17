// Call timeouts and cancel on a connection: a server that accepts and never
// answers, and one that stops in the middle of a reply. The waiting call
// ends with 20 (timed out) or 21 (cancelled), not before its time and long
// before the watchdog; the connection is then closed (18), a new connect on
// it works, and nothing is left behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "conn.h"
#include "support/script_server.h"
#include "support/test_os.h"
#include "support/watchdog.h"
#include "talvor/talvor.h"

namespace {

using talvortest::Reply;
using talvortest::reply;
using talvortest::ScriptServer;
using talvortest::T;

typedef std::chrono::steady_clock clock_type;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// An entry in c's table, as a search would leave it; returns its handle.
int make_entry(talvor_conn *c) {
  for (int i = 0; i < result_set_slots; ++i) {
    if (c->sets[i]) continue;
    ResultSetEntry *e = (ResultSetEntry *)malloc(sizeof(ResultSetEntry));
    *e = ResultSetEntry{1, 7, 3, 0, 1, 1};
    c->sets[i] = e;
    return i;
  }
  return -1;
}

// How the waiting call is ended.
enum ending { by_timeout, by_cancel_from_thread, by_cancel_from_signal };

struct stall_case {
  const char *name;
  Reply stalled;  // the answer that never completes
  ending end;
};

Reply never_answers() {
  Reply r;
  r.fault = Reply::stall;
  return r;
}

// The header of a one-block reply and 3 bytes of its 10, then nothing.
Reply stops_mid_reply() {
  Reply r = reply(8, {T("123456789")});
  r.count = 1;
  r.fault = Reply::raw_then_stall;
  r.raw = std::string("        10") + "123";
  return r;
}

const int timeout_ms = 500;
const int cancel_after_ms = 300;
const int watchdog_seconds = 5;

#ifndef _WIN32
std::atomic<talvor_conn *> signal_target{nullptr};
void on_sigint(int) { talvor_conn_cancel(signal_target.load()); }
#endif

class StalledCall : public testing::TestWithParam<stall_case> {};

TEST_P(StalledCall, EndsWithItsCodeClosesTheConnectionAndANewConnectWorks) {
  const stall_case &k = GetParam();
#ifdef _WIN32
  if (k.end == by_cancel_from_signal) GTEST_SKIP() << "no signals on Windows";
#else
  // A sanitizer may start a thread of its own with the first thread the
  // process makes: that one belongs to the baseline.
  std::thread([] {}).join();
  testing::internal::CaptureStderr();
  const int threads = talvortest::thread_count();
  const int descriptors = talvortest::open_descriptors();
#endif
  {
    ScriptServer server;
    server.push(k.stalled);
    talvor_conn *c = talvor_open(server.address().c_str(), 0);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(0, talvor_conn_error(c)) << talvor_conn_message(c);
    int h = make_entry(c);
    if (k.end == by_timeout) talvor_conn_set_call_timeout(c, timeout_ms);

    std::thread canceller;
    std::atomic<bool> stop_cancelling{false};
    clock_type::time_point cancelled_at{};
    std::atomic<bool> cancel_sent{false};
#ifndef _WIN32
    struct sigaction old_action;
    if (k.end == by_cancel_from_signal) {
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = on_sigint;
      sigemptyset(&action.sa_mask);
      signal_target = c;
      ASSERT_EQ(0, sigaction(SIGINT, &action, &old_action));
    }
    pthread_t caller = pthread_self();
#endif
    if (k.end != by_timeout) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cancel_after_ms));
        if (stop_cancelling) return;
        cancelled_at = clock_type::now();
        cancel_sent = true;
#ifndef _WIN32
        if (k.end == by_cancel_from_signal) {
          pthread_kill(caller, SIGINT);
          return;
        }
#endif
        talvor_conn_cancel(c);
      });
    }

    int total = 0;
    const clock_type::time_point start = clock_type::now();
    bool returned = talvortest::returns_within(
        watchdog_seconds, [&] { total = talvor_conn_total(c, h); }, [&] { server.release_held(); });
    const double waited = ms_since(start);
    stop_cancelling = true;
    if (canceller.joinable()) canceller.join();
#ifndef _WIN32
    if (k.end == by_cancel_from_signal) sigaction(SIGINT, &old_action, nullptr);
#endif
    ASSERT_TRUE(returned) << "the call was still waiting after " << watchdog_seconds << " s";
    EXPECT_EQ(-1, total);
    const int code = k.end == by_timeout ? talvor_err_timed_out : talvor_err_cancelled;
    EXPECT_EQ(code, talvor_conn_error(c));
    std::string message = talvor_conn_message(c);
    EXPECT_NE(std::string::npos, message.find(k.end == by_timeout ? "timed out" : "cancelled")) << message;
    EXPECT_NE(std::string::npos, message.find("total")) << message;
    if (k.end == by_timeout) {
      EXPECT_GE(waited, timeout_ms) << "timed out early";
      printf("%s: code %d after %.1f ms (timeout %d ms)\n", k.name, code, waited, timeout_ms);
    } else {
      ASSERT_TRUE(cancel_sent);
      double after_cancel = ms_since(cancelled_at) - (ms_since(start) - waited);
      printf("%s: code %d %.2f ms after the cancel\n", k.name, code, after_cancel);
      EXPECT_LT(after_cancel, 2000.0);
    }

    // The reply stream cannot be trusted any more: the connection is closed.
    EXPECT_EQ(-1, talvor_conn_total(c, h));
    EXPECT_EQ(talvor_err_not_connected, talvor_conn_error(c));

    // A new connect on the same connection works, and so does its call.
    ScriptServer next;
    next.push(reply(8, {T("42")}));
    ASSERT_EQ(1, talvor_conn_connect(c, next.address().c_str())) << talvor_conn_message(c);
    EXPECT_EQ(42, talvor_conn_total(c, h));
    EXPECT_EQ(0, talvor_conn_error(c));
    EXPECT_STREQ("", talvor_conn_message(c));
    talvor_conn_close(c);
  }

#ifndef _WIN32
  // With the servers gone, threads and descriptors come back (the watchdog
  // of deadlines ends a second after its last deadline).
  const clock_type::time_point closed = clock_type::now();
  int now_threads = -1, now_descriptors = -1;
  while (ms_since(closed) < 5000) {
    now_threads = talvortest::thread_count();
    now_descriptors = talvortest::open_descriptors();
    if (now_threads == threads && now_descriptors == descriptors) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  testing::internal::GetCapturedStderr();
  printf("%s: %d threads (baseline %d), %d descriptors (baseline %d), %.0f ms after the close\n", k.name, now_threads,
         threads, now_descriptors, descriptors, ms_since(closed));
  EXPECT_EQ(threads, now_threads);
  EXPECT_EQ(descriptors, now_descriptors);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledCall,
    testing::Values(stall_case{"never answers, timeout", never_answers(), by_timeout},
                    stall_case{"never answers, cancel from a thread", never_answers(), by_cancel_from_thread},
                    stall_case{"never answers, cancel from a signal handler", never_answers(), by_cancel_from_signal},
                    stall_case{"stops mid-reply, timeout", stops_mid_reply(), by_timeout},
                    stall_case{"stops mid-reply, cancel from a thread", stops_mid_reply(), by_cancel_from_thread},
                    stall_case{"stops mid-reply, cancel from a signal handler", stops_mid_reply(),
                               by_cancel_from_signal}),
    [](const testing::TestParamInfo<stall_case> &info) {
      std::string name;
      for (const char *p = info.param.name; *p; ++p) name += (isalnum((unsigned char)*p) ? *p : '_');
      return name;
    });

// A timeout that the replies beat, and a cancel while nothing waits, change
// nothing: every call succeeds and the connection stays up.
TEST(CallTimeout, RepliesInTimeAndAnIdleCancelLeaveTheConnectionUp) {
  ScriptServer server;
  for (int i = 0; i < 50; ++i) server.push(reply(8, {T(std::to_string(i))}));
  talvor_conn *c = talvor_open(server.address().c_str(), 0);
  ASSERT_EQ(0, talvor_conn_error(c)) << talvor_conn_message(c);
  int h = make_entry(c);
  talvor_conn_set_call_timeout(c, 2000);
  for (int i = 0; i < 50; ++i) {
    if (i % 10 == 0) talvor_conn_cancel(c);  // nothing waits: nothing happens
    ASSERT_EQ(i, talvor_conn_total(c, h));
    ASSERT_EQ(0, talvor_conn_error(c)) << "call " << i << ": " << talvor_conn_message(c);
  }
  talvor_conn_close(c);
}

// Without a timeout a call waits as long as the server takes (the design's
// behaviour): a reply held for longer than the timeouts above still
// arrives.
TEST(CallTimeout, NoTimeoutWaitsForASlowReply) {
  ScriptServer server;
  Reply held = reply(8, {T("5")});
  held.fault = Reply::hold;
  server.push(held);
  talvor_conn *c = talvor_open(server.address().c_str(), 0);
  ASSERT_EQ(0, talvor_conn_error(c)) << talvor_conn_message(c);
  int h = make_entry(c);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms * 2));
    server.release_held();
  });
  EXPECT_EQ(5, talvor_conn_total(c, h));
  EXPECT_EQ(0, talvor_conn_error(c));
  releaser.join();
  talvor_conn_close(c);
}

}  // namespace
