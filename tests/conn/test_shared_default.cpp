// Two threads calling the design's functions on the one default connection
// at once, each on result sets and records of its own: every reply must
// reach the thread that asked, so each reads back exactly the values it
// wrote. The calls take turns on the connection; without that, two requests
// and their replies interleave on the one stream.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <talvor/api.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "conn/demo_server.h"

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

  // Makes the thread's records and opens its sets, before the threads start.
  bool set_up() {
    own_ = search("id=-1");
    demo_ = search("id<=8");
    if (own_ < 0 || demo_ < 0) return false;
    for (int k = 0; k < own_records; ++k) {
      TalvorCreateNewRecord(own_);
      if (!called("create")) return false;
      std::string name = name_of(k);
      TalvorSetValue(own_, arg(name_), arg(name));
      if (!called("set name")) return false;
      email_[k] = value();
      std::string v = email_[k];
      TalvorSetValue(own_, arg(field_), arg(v));
      if (!called("set value")) return false;
    }
    return true;
  }

  void run() {
    for (int round = 0; round < rounds; ++round) {
      int k = static_cast<int>(next() % own_records);
      TalvorSetCurrentPosition(own_, k + 1);
      called("move");
      switch (next() % 5) {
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
        case 3: {  // its own records, searched by name
          std::string text = "name=sharer-" + std::to_string(id_) + "-*";
          int h = search(text.c_str());
          if (h < 0) break;
          int n = TalvorTotal(h);
          called("total");
          if (n != own_records) expect("own records found", std::to_string(own_records), std::to_string(n));
          TalvorClose(h);
          called("close");
          break;
        }
        default: {  // a demo customer, and the count of its own set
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
  std::vector<Sharer> sharers;
  for (int i = 0; i < threads; ++i) sharers.emplace_back(i, &outcomes[i]);
  for (int i = 0; i < threads; ++i) {
    ASSERT_TRUE(sharers[i].set_up()) << (outcomes[i].first.empty() ? "" : outcomes[i].first[0]);
  }
  // The threads run on a thread of their own, so that a hang is reported
  // instead of waited out: calls whose replies went astray may wait for
  // ever. Stopping the server ends a call waiting on the server; a call
  // waiting on a request that two threads mixed up cannot be ended at all,
  // and then the test reports it and ends the process.
  auto began = std::chrono::steady_clock::now();
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread runner([&] {
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) running.emplace_back([&, i] { sharers[i].run(); });
    for (std::thread &t : running) t.join();
    finished.set_value();
  });
  bool in_time = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!in_time) {
    server.stop();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      fprintf(stderr, "FAILED: the threads' calls hung, and stopping the server did not end them\n");
      for (const Outcome &o : outcomes)
        for (const std::string &f : o.first) fprintf(stderr, "  %s\n", f.c_str());
      fflush(stderr);
      talvortest::remove_tree(server.folder());
      _exit(1);
    }
  }
  runner.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(in_time) << "the threads' calls hung; the server was stopped to end them";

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
