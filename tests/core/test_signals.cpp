// Signals during calls. A host program may install handlers without
// SA_RESTART (Python does for Ctrl-C), so any pipe or socket call of the
// library may fail with EINTR at any moment: none of them may cost a reply,
// put the reply stream out of step, or end the connection. A storm of
// signals is aimed at one thread (the caller, or the communications thread)
// while calls run; every call must return its own answer with code 0.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "channel.h"
#include "protocol.h"
#include "ops_fixture.h"
#include "socket/loopback_pair.h"
#include "support/test_os.h"

namespace opstest {
namespace {

using talvortest::blocking_call;

std::atomic<long> signals_caught{0};
void count_signal(int) { signals_caught.fetch_add(1, std::memory_order_relaxed); }

// Installs the counting handler for SIGUSR1 without SA_RESTART for the
// life of the object.
class InterruptingHandler {
 public:
  InterruptingHandler() {
    struct sigaction sa = {};
    sa.sa_handler = count_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, &old_);
  }
  ~InterruptingHandler() { sigaction(SIGUSR1, &old_, nullptr); }
  InterruptingHandler(const InterruptingHandler &) = delete;
  InterruptingHandler &operator=(const InterruptingHandler &) = delete;

 private:
  struct sigaction old_;
};

// Sends SIGUSR1 to thread tid as fast as it can until stopped; the count
// sent is kept.
class SignalStorm {
 public:
  explicit SignalStorm(long tid) : tid_(tid), thread_([this] { run(); }) {}
  ~SignalStorm() { stop(); }
  SignalStorm(const SignalStorm &) = delete;
  SignalStorm &operator=(const SignalStorm &) = delete;
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  void run() {
    const long pid = getpid();
    while (!stop_) {
      if (syscall(SYS_tgkill, pid, tid_, SIGUSR1) != 0) break;
      ++sent_;
      // A breath between signals, so the target also gets work done.
      if (sent_ % 16 == 0) std::this_thread::yield();
    }
  }
  long tid_;
  long sent_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

enum class Target { caller, comm_thread };

class SignalTest : public ConnectedTest {
 protected:
  // The thread a storm aims at: this one, or the communications thread,
  // found as the thread waiting for a command on the channel.
  long target_tid(Target target) {
    if (target == Target::caller) return talvortest::thread_id();
    std::string why;
    if (!talvortest::blocking_calls_visible(&why)) return -1;
    return talvortest::wait_until_any_blocked(blocking_call::read, fileno(server_read_fp), 20000);
  }
  void counts_under_storm(Target target);
  void large_values_under_storm(Target target);
};

// Calls go on until this many signals have landed in them (each a
// chance to lose a reply), within a bound on the calls made.
const long signals_wanted = 2000;

const char *name_of(Target target) { return target == Target::caller ? "caller" : "communications thread"; }

// Many small calls: each interrupted wait must still end in its own reply.
void SignalTest::counts_under_storm(Target target) {
  InterruptingHandler handler;
  const int min_calls = 2000, max_calls = 400000;
  {
    int h = make_entry(7, 11, 3);
    long tid = target_tid(target);
    if (tid <= 0) GTEST_SKIP() << "the communications thread cannot be seen blocked here";
    const long caught_before = signals_caught.load();
    int wrong = 0, calls = 0;
    SignalStorm storm(tid);
    for (; calls < max_calls && wrong < 5; ++calls) {
      if (calls >= min_calls && signals_caught.load() - caught_before >= signals_wanted) break;
      // Each answer differs from the one before: a reply taken by the
      // wrong call shows.
      server().push(ok({std::to_string(1000 + calls)}));
      int total = TalvorTotal(h);
      int code = TalvorError();
      if (total != 1000 + calls || code != talvor_ok) {
        ADD_FAILURE() << "call " << calls << ": " << total << " with code " << code;
        ++wrong;
      }
    }
    long signals_sent = storm.stop();
    long caught = signals_caught.load() - caught_before;
    printf("[ %s ] %d counts, %ld signals sent, %ld caught\n", name_of(target), calls, signals_sent, caught);
    EXPECT_GE(caught, signals_wanted) << "too few signals landed to prove anything";
    EXPECT_EQ(1, connection_serving());
    free_slot(h);
    server().clear();
  }
}

// Values larger than a pipe holds: the caller's write of the request and
// the relay's write of the reply block while the other side drains them,
// and the reads wait part way through a block, so the signals land inside
// long reads and writes on both sides of the channel.
void SignalTest::large_values_under_storm(Target target) {
  InterruptingHandler handler;
  const int min_calls = 8, max_calls = 400;
  const size_t size = 3 * 1024 * 1024;
  {
    int h = make_entry(7, 11, 3);
    long tid = target_tid(target);
    if (tid <= 0) GTEST_SKIP() << "the communications thread cannot be seen blocked here";
    server().clear();
    const long caught_before = signals_caught.load();
    std::vector<std::string> written;
    int calls = 0;
    SignalStorm storm(tid);
    for (; calls < max_calls && !HasFailure(); ++calls) {
      if (calls >= min_calls && signals_caught.load() - caught_before >= signals_wanted / 2) break;
      std::string value(size, static_cast<char>('a' + calls % 26));
      value += std::to_string(calls);
      // Read one value, then write it back with the next call.
      server().push(reply(reply_value, {T("1"), T("2"), T(value)}));
      char *got = TalvorGetValue(h, const_cast<char *>("name"));
      EXPECT_EQ(talvor_ok, TalvorError()) << "get " << calls;
      EXPECT_TRUE(got && value == got) << "get " << calls << " returned another value";
      free(got);
      server().push(ok());
      server().push(ok());
      Text text(value);
      TalvorSetValue(h, const_cast<char *>("name"), text.get());
      EXPECT_EQ(talvor_ok, TalvorError()) << "set " << calls;
      written.push_back(value);
    }
    long signals_sent = storm.stop();
    long caught = signals_caught.load() - caught_before;
    printf("[ %s ] %d values of %zu bytes each way, %ld signals sent, %ld caught\n", name_of(target), calls, size,
           signals_sent, caught);
    EXPECT_GE(caught, signals_wanted / 2) << "too few signals landed to prove anything";
    // Every value the server was sent is the one written.
    std::vector<Request> requests = sent();
    size_t sets = 0;
    for (const Request &r : requests) {
      if (r.code != command_set_value) continue;
      ASSERT_LT(sets, written.size());
      ASSERT_EQ(6u, r.blocks.size());
      EXPECT_TRUE(r.blocks[4] == T(written[sets])) << "set " << sets << " reached the server changed";
      ++sets;
    }
    EXPECT_EQ(written.size(), sets);
    EXPECT_EQ(1, connection_serving());
    free_slot(h);
  }
}

TEST_F(SignalTest, CountsStayInStepWhileTheCallerIsInterrupted) { counts_under_storm(Target::caller); }
TEST_F(SignalTest, CountsStayInStepWhileTheCommunicationsThreadIsInterrupted) {
  counts_under_storm(Target::comm_thread);
}
TEST_F(SignalTest, LargeValuesCrossWhileTheCallerIsInterrupted) { large_values_under_storm(Target::caller); }
TEST_F(SignalTest, LargeValuesCrossWhileTheCommunicationsThreadIsInterrupted) {
  large_values_under_storm(Target::comm_thread);
}

// A timed wait on a socket (the handshake's replies are awaited so) ends
// when it would have without signals: a signal must not start it over, or a
// steady storm would hold it for ever.
TEST(SignalDeadline, TimedSocketWaitEndsOnTimeUnderASignalStorm) {
  InterruptingHandler handler;
  talvortest::LoopbackPair pair(talvortest::Transport::tcp);
  ASSERT_TRUE(pair.ok());
  std::atomic<long> reader_tid{0};
  std::atomic<bool> done{false};
  long got = -2;
  std::thread reader([&] {
    reader_tid = talvortest::thread_id();
    char buf[4];
    got = pair.client->read(buf, 1, sizeof buf, 1);  // nothing comes: 1 s
    done = true;
  });
  while (reader_tid == 0) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  const long caught_before = signals_caught.load();
  bool in_time = false;
  {
    SignalStorm storm(reader_tid);
    while (!(in_time = done) && std::chrono::steady_clock::now() - start < std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("a 1 s wait under %ld signals ended after %.2f s\n", signals_caught.load() - caught_before, waited);
  EXPECT_TRUE(in_time) << "the wait outlived 15 s of signals";
  EXPECT_EQ(0, got);
  EXPECT_TRUE(pair.client->is_ok());
}

}  // namespace
}  // namespace opstest
