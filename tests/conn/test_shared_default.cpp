// Two threads calling the design's functions on the one default connection
// at once, each on result sets and records of its own: every reply must
// reach the thread that asked, so each reads back exactly the values it
// wrote. The calls take turns on the connection; without that, two requests
// and their replies interleave on the one stream.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <talvor/api.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "conn/demo_server.h"
#include "support/watchdog.h"

namespace conntest {
namespace {

const int threads = 2;
const int rounds = 1500;  // of about four calls each, per thread
const int own_records = 2;

char *arg(std::string &s) { return &s[0]; }

std::string take_text(char *t) {
  std::string s = t ? t : "(null)";
  free(t);
  return s;
}

struct Outcome {
  long calls = 0;
  long failed_calls = 0;  // a nonzero code after a call (of either thread)
  long wrong_values = 0;  // a value read that this thread did not write last
  std::vector<std::string> first;
};

class Sharer {
 public:
  Sharer(int id, Outcome *out) : id_(id), out_(out), rng_(0x2545F4914F6CDD1DULL * (id + 1)) {}

  void run() {
    if (!set_up()) return;
    for (int round = 0; round < rounds; ++round) {
      int k = static_cast<int>(next() % own_records);
      TalvorSetCurrentPosition(own_, k + 1);
      called("move");
      switch (next() % 4) {
        case 0: {  // write a value of its own, committed
          std::string v = value();
          TalvorSetValue(own_, arg(field_), arg(v));
          if (called("set value")) email_[k] = v;
          break;
        }
        case 1:
          expect("email of own record " + std::to_string(k), email_[k], take_text(TalvorGetValue(own_, arg(field_))));
          called("get value");
          break;
        case 2:
          expect("name of own record " + std::to_string(k), name_of(k), take_text(TalvorGetValue(own_, arg(name_))));
          called("get value");
          break;
        default: {
          int at = 1 + static_cast<int>(next() % demo_customers);
          TalvorSetCurrentPosition(demo_, at);
          called("move");
          expect("demo customer " + std::to_string(at), demo_names[at - 1],
                 take_text(TalvorGetValue(demo_, arg(name_))));
          called("get value");
          int n = TalvorTotal(own_);
          called("total");
          if (n != own_records) expect("own total", std::to_string(own_records), std::to_string(n));
        }
      }
    }
  }

 private:
  unsigned next() {
    rng_ = rng_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(rng_ >> 33);
  }

  // The connection's code after a call: either thread's last call, so a
  // failure is counted, not blamed on this thread.
  bool called(const char *what) {
    ++out_->calls;
    int code = TalvorError();
    if (code == 0) return true;
    ++out_->failed_calls;
    note(std::string(what) + ": code " + std::to_string(code));
    return false;
  }

  void expect(const std::string &what, const std::string &wanted, const std::string &got) {
    if (got == wanted) return;
    ++out_->wrong_values;
    note(what + ": read \"" + got.substr(0, 60) + "\", wanted \"" + wanted.substr(0, 60) + "\"");
  }

  void note(const std::string &what) {
    if (out_->first.size() < 8) out_->first.push_back("thread " + std::to_string(id_) + ": " + what);
  }

  std::string name_of(int k) const { return "sharer-" + std::to_string(id_) + "-" + std::to_string(k); }

  // Unique to this thread and of varying length, so a reply cut or joined
  // with the other thread's shows.
  std::string value() {
    std::string v = "s" + std::to_string(id_) + "." + std::to_string(++counter_) + ".";
    v.append(next() % 300, static_cast<char>('p' + id_));
    return v;
  }

  int search(const char *text) {
    std::string app = "demo", form = "customers", t = text, user = "manager", password = "all-access";
    int h = TalvorSearch(arg(app), arg(form), 0, 0, arg(t), arg(user), arg(password));
    called("search");
    return h;
  }

  bool set_up() {
    own_ = search("id=-1");
    demo_ = search("id<=8");
    if (own_ < 0 || demo_ < 0) return false;
    for (int k = 0; k < own_records; ++k) {
      TalvorCreateNewRecord(own_);
      if (!called("create")) return false;
      std::string name = name_of(k);
      TalvorSetValue(own_, arg(name_), arg(name));
      email_[k] = value();
      std::string v = email_[k];
      TalvorSetValue(own_, arg(field_), arg(v));
      if (!called("set value")) return false;
    }
    return true;
  }

  int id_;
  Outcome *out_;
  unsigned long long rng_;
  long counter_ = 0;
  int own_ = -1, demo_ = -1;
  std::string field_ = "email", name_ = "name";
  std::string email_[own_records];
};

TEST(SharedDefaultConnection, TwoThreadsEachGetTheirOwnReplies) {
  DemoServer server("talvor-shared-default");
  ASSERT_EQ("", server.start());
  std::string address = server.address();
  ASSERT_EQ(1, TalvorConnect(arg(address))) << "code " << TalvorError();

  std::vector<Outcome> outcomes(threads);
  double seconds = 0;
  // Calls whose replies went astray may wait for ever: stopping the server
  // ends them.
  bool returned = talvortest::returns_within(
      120,
      [&] {
        auto began = std::chrono::steady_clock::now();
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i) running.emplace_back([&, i] { Sharer(i, &outcomes[i]).run(); });
        for (std::thread &t : running) t.join();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      },
      [&] { server.stop(); });
  EXPECT_TRUE(returned) << "the threads' calls hung; the server was stopped to end them";

  long calls = 0;
  for (int i = 0; i < threads; ++i) {
    const Outcome &o = outcomes[i];
    calls += o.calls;
    EXPECT_EQ(0, o.failed_calls) << "thread " << i;
    EXPECT_EQ(0, o.wrong_values) << "thread " << i;
    EXPECT_GE(o.calls, rounds) << "thread " << i;
    for (const std::string &f : o.first) ADD_FAILURE() << f;
  }
  printf("shared default connection: %d threads, %ld calls in %.1f s: %.0f calls/s\n", threads, calls, seconds,
         seconds > 0 ? calls / seconds : 0.0);
  TalvorDisconnect();
}

}  // namespace
}  // namespace conntest
