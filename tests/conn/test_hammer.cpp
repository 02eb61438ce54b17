// Connections as values under load: eight connections, four to each of two
// talvor-server processes, each driven by a thread of its own through a mix
// of searches, moves, reads, committed writes, subsets, parents, sorts and
// closes on records no other thread writes. Every value a thread reads back
// must be the one it wrote last (a reply that reached the wrong thread, or a
// stream out of step, shows as a foreign or stale value), no call may fail
// but by the refusal concurrent sessions may meet, and what each thread
// believes it committed must be on the server afterwards. Also: a failure
// on one connection leaves the others' codes alone, and a handle is a slot
// of its own connection only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <talvor/talvor.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn/demo_server.h"

namespace conntest {
namespace {

const int servers = 2;
const int connections_per_server = 4;
const int calls_per_thread = 5000;
const int own_records = 3;

// The one refusal that concurrent sessions may meet on a change: SQLite
// has one writer per database, and a change that waits longer than the
// server's busy timeout for another session's commit is refused.
const int reply_held_by_another_session = 99;

unsigned next_random(unsigned long long *state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<unsigned>(*state >> 33);
}

std::string take_text(char *t) {
  std::string s = t ? t : "(null)";
  talvor_free(t);
  return s;
}

// What one thread saw.
struct Tally {
  long calls = 0;
  std::map<int, long> refusals;  // server reply code -> how many
  long failures = 0;
  std::vector<std::string> first_failures;
  std::map<std::string, std::string> committed;  // record name -> email it wrote last
  std::map<std::string, std::string> unsure;     // record name -> a write refused, perhaps applied
};

// One thread's connection, its records and what it wrote into them.
class Worker {
 public:
  Worker(talvor_conn *c, int id, Tally *tally) : c_(c), id_(id), t_(tally), rng_(0x9E3779B97F4A7C15ULL * (id + 1)) {}

  void run() {
    if (set_up()) {
      while (t_->calls < calls_per_thread) step();
      for (int k = 0; k < own_records; ++k) {
        t_->committed[name_of(k)] = email_[k];
        if (!maybe_email_[k].empty()) t_->unsure[name_of(k)] = maybe_email_[k];
      }
    }
    talvor_conn_close(c_);
  }

 private:
  // Checks the last call on the connection: true when it succeeded. A change
  // refused because another session holds the database is counted as a
  // refusal; anything else is a failure.
  bool ok(const char *what, bool change = false) {
    ++t_->calls;
    int code = talvor_conn_error(c_);
    if (code == talvor_ok) return true;
    int server_code = talvor_conn_server_code(c_);
    if (change && code == talvor_err_unexpected_reply && server_code == reply_held_by_another_session) {
      ++t_->refusals[server_code];
      return false;
    }
    fail(std::string(what) + ": code " + std::to_string(code) + " (" + talvor_conn_message(c_) + ")");
    return false;
  }

  void fail(const std::string &what) {
    ++t_->failures;
    if (t_->first_failures.size() < 10)
      t_->first_failures.push_back("thread " + std::to_string(id_) + " after " + std::to_string(t_->calls) +
                                   " calls: " + what);
  }

  void expect_equal(const std::string &what, const std::string &wanted, const std::string &got) {
    if (wanted != got) fail(what + ": read \"" + got.substr(0, 80) + "\", wanted \"" + wanted.substr(0, 80) + "\"");
  }

  std::string name_of(int k) const { return "hammer-" + std::to_string(id_) + "-" + std::to_string(k); }

  // A value only this thread writes, of a varying length, so that a reply
  // cut or joined with another shows.
  std::string fresh_value(const char *kind) {
    std::string v = "t" + std::to_string(id_) + "." + kind + "." + std::to_string(++counter_) + ".";
    v.append(next_random(&rng_) % 400, static_cast<char>('a' + id_));
    return v;
  }

  int search(const std::string &text) {
    int h = talvor_conn_search(c_, "demo", "customers", 0, 0, text.c_str(), "manager", "all-access");
    ok("search");
    return h;
  }

  void move(int handle, int position) {
    talvor_conn_set_current_position(c_, handle, position);
    ok("move");
  }

  std::string get(int handle, const char *field) {
    std::string v = take_text(talvor_conn_get_value(c_, handle, field));
    return ok("get value") ? v : std::string("(failed)");
  }

  // A change, retried while it is refused: for setting up only.
  template <class Call>
  bool until_done(const char *what, Call call) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      call();
      if (ok(what, true)) return true;
      if (talvor_conn_error(c_) != talvor_err_unexpected_reply) return false;
    }
    fail(std::string(what) + ": refused 50 times");
    return false;
  }

  // Makes the thread's own customers, each with one order, in a set that
  // holds only them (in creation order), and opens the demo customers.
  bool set_up() {
    own_ = search("id=-1");
    if (own_ < 0) return false;
    for (int k = 0; k < own_records; ++k) {
      if (!until_done("create", [&] { talvor_conn_create_new_record(c_, own_); })) return false;
      std::string name = name_of(k);
      if (!until_done("set name", [&] { talvor_conn_set_value(c_, own_, "name", name.c_str()); })) return false;
      email_[k] = fresh_value("e");
      if (!until_done("set email", [&] { talvor_conn_set_value(c_, own_, "email", email_[k].c_str()); })) return false;
    }
    if (talvor_conn_total(c_, own_) != own_records) {
      ok("total");
      fail("own set does not hold " + std::to_string(own_records) + " records");
      return false;
    }
    for (int k = 0; k < own_records; ++k) {
      move(own_, k + 1);
      orders_[k] = talvor_conn_subset(c_, own_, "orders");
      if (!ok("subset") || orders_[k] < 0) return false;
      if (!until_done("create order", [&] { talvor_conn_create_new_record(c_, orders_[k]); })) return false;
      status_[k] = fresh_value("s");
      if (!until_done("set status", [&] { talvor_conn_set_value(c_, orders_[k], "status", status_[k].c_str()); }))
        return false;
    }
    demo_ = search("id<=8");
    return demo_ >= 0 && t_->failures == 0;
  }

  // A value read from record k: what was written last, or the write that was
  // refused (a refused commit may still have been applied).
  void check_read(const std::string &what, std::string *last, std::string *maybe, const std::string &got) {
    if (got == *last) {
      maybe->clear();
    } else if (!maybe->empty() && got == *maybe) {
      *last = got;
      maybe->clear();
    } else {
      expect_equal(what, *last, got);
    }
  }

  void write(int handle, const char *field, std::string *last, std::string *maybe, const char *kind) {
    std::string v = fresh_value(kind);
    talvor_conn_set_value(c_, handle, field, v.c_str());
    if (ok("set value", true)) {
      *last = v;
      maybe->clear();
    } else {
      *maybe = v;
    }
  }

  void step() {
    unsigned r = next_random(&rng_) % 100;
    int k = static_cast<int>(next_random(&rng_) % own_records);
    std::string record = name_of(k);
    if (r < 22) {  // read the e-mail of an own customer
      move(own_, k + 1);
      check_read(record + " email", &email_[k], &maybe_email_[k], get(own_, "email"));
    } else if (r < 42) {  // write it, committed
      move(own_, k + 1);
      write(own_, "email", &email_[k], &maybe_email_[k], "e");
    } else if (r < 50) {  // read the status of its order
      move(orders_[k], 1);
      check_read(record + " order status", &status_[k], &maybe_status_[k], get(orders_[k], "status"));
    } else if (r < 56) {  // write it
      move(orders_[k], 1);
      write(orders_[k], "status", &status_[k], &maybe_status_[k], "s");
    } else if (r < 64) {  // the order again, through a fresh subset
      move(own_, k + 1);
      int sub = talvor_conn_subset(c_, own_, "orders");
      if (!ok("subset")) return;
      int n = talvor_conn_total(c_, sub);
      if (ok("total") && n != 1) fail(record + ": " + std::to_string(n) + " orders, wanted 1");
      move(sub, 1);
      check_read(record + " order status by subset", &status_[k], &maybe_status_[k], get(sub, "status"));
      talvor_conn_close_set(c_, sub);
      ok("close");
    } else if (r < 71) {  // the customer again, as the order's parent
      move(orders_[k], 1);
      int parent = talvor_conn_parent(c_, orders_[k]);
      if (!ok("parent")) return;
      int n = talvor_conn_total(c_, parent);
      if (ok("total") && n != 1) fail(record + ": " + std::to_string(n) + " parents, wanted 1");
      move(parent, 1);
      expect_equal(record + " parent name", record, get(parent, "name"));
      talvor_conn_close_set(c_, parent);
      ok("close");
    } else if (r < 80) {  // a demo customer, read by every thread at once
      int at = 1 + static_cast<int>(next_random(&rng_) % demo_customers);
      move(demo_, at);
      expect_equal("demo customer " + std::to_string(at), demo_names[at - 1], get(demo_, "name"));
    } else if (r < 88) {  // its own customers, searched and sorted
      int h = search("name=hammer-" + std::to_string(id_) + "-*");
      if (h < 0) return;
      int n = talvor_conn_total(c_, h);
      if (ok("total") && n != own_records) fail("search found " + std::to_string(n) + " own records");
      talvor_conn_sort(c_, h, "name:-1");
      ok("sort");
      move(h, own_records - k);
      expect_equal("sorted position " + std::to_string(own_records - k), record, get(h, "name"));
      talvor_conn_close_set(c_, h);
      ok("close");
    } else if (r < 94) {  // where the sets stand
      move(own_, k + 1);
      int at = talvor_conn_get_current_position(c_, own_);
      if (ok("position") && at != k + 1) fail("position " + std::to_string(at) + ", wanted " + std::to_string(k + 1));
      int n = talvor_conn_total(c_, own_);
      if (ok("total") && n != own_records) fail("own set holds " + std::to_string(n));
      talvor_conn_locked(c_, own_);
      ok("locked");
    } else {  // the set of its own customers closed and searched anew
      talvor_conn_close_set(c_, own_);
      ok("close");
      own_ = search("name=hammer-" + std::to_string(id_) + "-*");
      if (own_ < 0) {
        fail("own records not found again");
        t_->calls = calls_per_thread;  // nothing more to do
      }
    }
  }

  talvor_conn *c_;
  int id_;
  Tally *t_;
  unsigned long long rng_;
  long counter_ = 0;
  int own_ = -1;   // the thread's customers, in creation order
  int demo_ = -1;  // the eight demo customers
  int orders_[own_records] = {};
  std::string email_[own_records], maybe_email_[own_records];
  std::string status_[own_records], maybe_status_[own_records];
};

class Hammer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (int s = 0; s < servers; ++s) {
      servers_[s].reset(new DemoServer("talvor-hammer"));
      start_error_ = servers_[s]->start();
      if (!start_error_.empty()) return;
    }
  }
  static void TearDownTestSuite() {
    for (auto &s : servers_) {
      if (s) {
        EXPECT_EQ(0, s->terminate()) << "the server did not stop cleanly";
      }
      s.reset();
    }
  }
  void SetUp() override { ASSERT_EQ("", start_error_); }

  static std::unique_ptr<DemoServer> servers_[servers];
  static std::string start_error_;
};
std::unique_ptr<DemoServer> Hammer::servers_[servers];
std::string Hammer::start_error_;

TEST_F(Hammer, EightThreadsOnEightConnectionsToTwoServers) {
  const int threads = servers * connections_per_server;
  std::vector<talvor_conn *> conns;
  for (int i = 0; i < threads; ++i) {
    talvor_conn *c = talvor_open(servers_[i / connections_per_server]->address().c_str(), 0);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(talvor_ok, talvor_conn_error(c)) << talvor_conn_message(c);
    conns.push_back(c);
  }

  std::vector<Tally> tallies(threads);
  auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) running.emplace_back([&, i] { Worker(conns[i], i, &tallies[i]).run(); });
  for (std::thread &t : running) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  long calls = 0;
  std::map<int, long> refusals;
  for (int i = 0; i < threads; ++i) {
    const Tally &t = tallies[i];
    calls += t.calls;
    for (const auto &r : t.refusals) refusals[r.first] += r.second;
    EXPECT_GE(t.calls, calls_per_thread) << "thread " << i;
    EXPECT_EQ(0, t.failures) << "thread " << i;
    for (const std::string &f : t.first_failures) ADD_FAILURE() << f;
  }

  // What the threads believe they committed is what the servers hold.
  for (int s = 0; s < servers; ++s) {
    talvor_conn *check = talvor_open(servers_[s]->address().c_str(), 0);
    ASSERT_EQ(talvor_ok, talvor_conn_error(check)) << talvor_conn_message(check);
    int h = talvor_conn_search(check, "demo", "customers", 0, 0, "name=hammer-*", "viewer", "look-only");
    ASSERT_EQ(talvor_ok, talvor_conn_error(check)) << talvor_conn_message(check);
    int n = talvor_conn_total(check, h);
    EXPECT_EQ(connections_per_server * own_records, n);
    for (int p = 1; p <= n; ++p) {
      talvor_conn_set_current_position(check, h, p);
      std::string name = take_text(talvor_conn_get_value(check, h, "name"));
      std::string email = take_text(talvor_conn_get_value(check, h, "email"));
      int owner = atoi(name.c_str() + strlen("hammer-"));
      ASSERT_TRUE(owner >= s * connections_per_server && owner < (s + 1) * connections_per_server) << name;
      const Tally &t = tallies[owner];
      auto committed = t.committed.find(name);
      auto unsure = t.unsure.find(name);
      if (committed == t.committed.end()) {
        ADD_FAILURE() << name << " was not made by its thread";
      } else if (unsure == t.unsure.end() || email != unsure->second) {
        EXPECT_EQ(committed->second, email) << name;
      }
    }
    talvor_conn_close(check);
  }

  std::string refused;
  for (const auto &r : refusals) refused += " reply " + std::to_string(r.first) + ": " + std::to_string(r.second);
  printf(
      "hammer: %d threads on %d connections to %d servers, %ld calls in %.1f s: %.0f calls/s; changes refused "
      "while another session held the database:%s\n",
      threads, threads, servers, calls, seconds, calls / seconds, refused.empty() ? " none" : refused.c_str());
}

// One connection's failure is its own: each row fails a call on the first
// connection, which must give the row's code there while the other two (one
// to the same server, one to the other) keep code 0 and their own sets.
TEST_F(Hammer, AFailureStaysOnItsConnection) {
  talvor_conn *conns[3] = {talvor_open(servers_[0]->address().c_str(), 0),
                           talvor_open(servers_[0]->address().c_str(), 0),
                           talvor_open(servers_[1]->address().c_str(), 0)};
  // The first logs in as the viewer (level 0), the second after it as the
  // manager (level 2): each keeps its own level.
  const char *users[3][2] = {{"viewer", "look-only"}, {"manager", "all-access"}, {"viewer", "look-only"}};
  int demo[3], extra = -1;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(talvor_ok, talvor_conn_error(conns[i])) << talvor_conn_message(conns[i]);
    demo[i] = talvor_conn_search(conns[i], "demo", "customers", 0, 0, "id<=8", users[i][0], users[i][1]);
    ASSERT_EQ(talvor_ok, talvor_conn_error(conns[i])) << talvor_conn_message(conns[i]);
  }
  // Every connection numbers its sets from slot 0.
  EXPECT_EQ(demo[0], demo[1]);
  EXPECT_EQ(demo[0], demo[2]);
  // A slot that only the second connection has filled.
  extra = talvor_conn_search(conns[1], "demo", "orders", 0, 0, "", "manager", "all-access");
  ASSERT_EQ(talvor_ok, talvor_conn_error(conns[1]));
  ASSERT_NE(demo[1], extra);
  talvor_conn *first = conns[0];

  struct Row {
    const char *name;
    std::function<void()> call;
    int code;
  } rows[] = {
      {"handle below 0", [&] { talvor_conn_total(first, -1); }, talvor_err_bad_handle},
      {"handle above 1023", [&] { talvor_conn_total(first, 1024); }, talvor_err_bad_handle},
      {"a handle of another connection", [&] { talvor_conn_total(first, extra); }, talvor_err_empty_slot},
      {"position 0", [&] { talvor_conn_set_current_position(first, demo[0], 0); }, talvor_err_bad_position},
      {"viewer writing", [&] { talvor_conn_set_value(first, demo[0], "city", "Nowhere"); }, talvor_err_user_level},
      {"no such form", [&] { talvor_conn_search(first, "demo", "no_such_form", 0, 0, "", "viewer", "look-only"); },
       talvor_err_no_such_form},
      {"refused by the server", [&] { talvor_conn_set_current_position(first, demo[0], 99); },
       talvor_err_unexpected_reply},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // The others' last calls succeed, reading their own sets.
    for (int i = 1; i < 3; ++i) {
      talvor_conn_set_current_position(conns[i], demo[i], 2);
      ASSERT_EQ(talvor_ok, talvor_conn_error(conns[i]));
    }
    row.call();
    EXPECT_EQ(row.code, talvor_conn_error(first));
    EXPECT_STRNE("", talvor_conn_message(first));
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(talvor_ok, talvor_conn_error(conns[i])) << "connection " << i;
      EXPECT_STREQ("", talvor_conn_message(conns[i])) << "connection " << i;
      EXPECT_EQ(0, talvor_conn_server_code(conns[i])) << "connection " << i;
    }
    EXPECT_EQ(talvor_ok, talvor_error()) << "the default connection";
    // The first connection's sets still work after its failure.
    talvor_conn_set_current_position(first, demo[0], 3);
    EXPECT_EQ(demo_names[2], take_text(talvor_conn_get_value(first, demo[0], "name")));
    EXPECT_EQ(talvor_ok, talvor_conn_error(first));
  }
  // The manager's connection may write what the viewer's may not.
  talvor_conn_set_value(conns[1], demo[1], "city", "Somewhere");
  EXPECT_EQ(talvor_ok, talvor_conn_error(conns[1])) << talvor_conn_message(conns[1]);
  EXPECT_EQ("Somewhere", take_text(talvor_conn_get_value(conns[1], demo[1], "city")));
  // The one slot the first connection lacks is still the second's.
  EXPECT_EQ(talvor_ok, talvor_conn_error(conns[1]));
  EXPECT_LT(0, talvor_conn_total(conns[1], extra));
  EXPECT_EQ(talvor_ok, talvor_conn_error(conns[1]));
  for (talvor_conn *c : conns) talvor_conn_close(c);
}

}  // namespace
}  // namespace conntest
