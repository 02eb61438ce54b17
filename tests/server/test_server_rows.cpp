// The rows open sets hold are bounded per session and for the whole
// server: a session that asks for more is refused (102) and goes on, and
// other clients are still served.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "reply_codes.h"
#include "server/server_fixture.h"

namespace talvortest {
namespace {

using ServerRows = ReferenceServer;

const int big_rows = 200000;

std::string str(int n) { return std::to_string(n); }

// The resident set of this process (the server runs in it), in kB.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

class ServerRowBounds : public ReferenceServer {
 protected:
  void SetUp() override {
    ReferenceServer::SetUp();
    if (HasFatalFailure()) return;
    exec(
        "CREATE TABLE big (id INTEGER PRIMARY KEY, v INTEGER);"
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        str(big_rows) + ") INSERT INTO big SELECT x, x FROM n;");
    // A session may hold a big search and a half; the server two and a
    // quarter.
    restart([](server_config &c) {
      c.max_session_rows = 300000;
      c.max_rows = 450000;
    });
  }

  int search_code(raw_client &c, int app, const std::string &form) {
    raw_reply r;
    c.search(app, form, {}, &r);
    return r.code;
  }
};

TEST_F(ServerRowBounds, SessionBeyondItsRowsIsRefusedAndGoesOn) {
  int a = 0, b = 0;
  std::unique_ptr<raw_client> greedy = session("reader", reader_password, &a);
  raw_reply r;
  int first = greedy->search(a, "big", {}, &r);
  ASSERT_GT(first, 0);
  EXPECT_EQ(r.blocks[0], str(big_rows));
  EXPECT_EQ(search_code(*greedy, a, "big"), reply_limit);
  // The session goes on: its set is whole, small searches still work.
  EXPECT_EQ(greedy->total(a, first).blocks, std::vector<std::string>{str(big_rows)});
  EXPECT_EQ(search_code(*greedy, a, "customers"), 8);
  // Another client is served meanwhile, within its own bound.
  std::unique_ptr<raw_client> other = session("reader", reader_password, &b);
  EXPECT_EQ(search_code(*other, b, "big"), 8);
  EXPECT_EQ(search_code(*other, b, "customers"), 8);
  // Closing the set gives its rows back.
  ASSERT_EQ(greedy->call(299, {str(a), str(first), "1", "-1", ""}).code, 8);
  EXPECT_EQ(search_code(*greedy, a, "big"), 8);
}

TEST_F(ServerRowBounds, ServerBeyondItsRowsRefusesEverySessionAlike) {
  int a = 0, b = 0, c = 0;
  std::unique_ptr<raw_client> one = session("reader", reader_password, &a);
  std::unique_ptr<raw_client> two = session("reader", reader_password, &b);
  std::unique_ptr<raw_client> three = session("reader", reader_password, &c);
  int held = one->search(a, "big", {});
  ASSERT_GT(held, 0);
  ASSERT_EQ(search_code(*two, b, "big"), 8);
  // 400,006 rows held: a third big search would pass 450,000.
  EXPECT_EQ(search_code(*three, c, "big"), reply_limit);
  EXPECT_EQ(search_code(*three, c, "customers"), 8);
  // A session that ends gives its rows back.
  one.reset();
  bool freed = false;
  for (int i = 0; i < 50 && !freed; ++i) {
    freed = search_code(*three, c, "big") == 8;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(freed) << "the ended session's rows were not given back";
}

// The attack of a read-only session: set after set of a large form. Its
// memory stays near the bound (450,000 rows, 3.5 MB).
TEST_F(ServerRowBounds, ManyLargeSearchesKeepMemoryBounded) {
  int a = 0;
  std::unique_ptr<raw_client> greedy = session("reader", reader_password, &a);
  ASSERT_EQ(search_code(*greedy, a, "big"), 8);
  long before = rss_kb();
  const int attempts = 200;  // 320 MB of row ids unbounded
  int refused = 0;
  for (int i = 0; i < attempts; ++i) refused += search_code(*greedy, a, "big") == reply_limit;
  long after = rss_kb();
  EXPECT_EQ(refused, attempts);
  int b = 0;
  std::unique_ptr<raw_client> other = session("reader", reader_password, &b);
  EXPECT_EQ(search_code(*other, b, "customers"), 8);
  printf("RSS before %ld kB, after %d refused searches of %d rows %ld kB (+%ld kB)\n", before, attempts, big_rows,
         after, after - before);
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory stays in the sanitizer's quarantine: no figure to check.
#else
  EXPECT_LT(after - before, 64L * 1024L) << "memory grew with every refused search";
#endif
}

// Every way of filling a set counts, and room given back can be used again.
TEST_F(ServerRows, SubsetsParentsAndCreatesCountTowardsTheBound) {
  restart([](server_config &c) { c.max_session_rows = 7; });
  int a = 0, b = 0;
  std::unique_ptr<raw_client> w = session("writer", writer_password, &a);
  int one_order = w->search(a, "orders", {"id=1"});
  ASSERT_GT(one_order, 0);
  int customers = w->search(a, "customers", {});  // seven ids held now
  ASSERT_GT(customers, 0);
  struct refused_case {
    const char *what;
    int code;
    std::vector<std::string> blocks;
  } cases[] = {
      {"create", 272, {str(a), str(customers), str(w->form(a, "customers"))}},
      {"subset", 314, {str(a), str(customers), "orders"}},
      {"parent", 318, {str(a), str(one_order)}},
  };
  for (const refused_case &rc : cases) {
    SCOPED_TRACE(rc.what);
    EXPECT_EQ(w->call(rc.code, rc.blocks).code, reply_limit);
  }
  EXPECT_EQ(query("SELECT count(*) FROM customers"), "6");
  EXPECT_EQ(w->total(a, customers).blocks, std::vector<std::string>{"6"});
  // Another session has its own bound.
  std::unique_ptr<raw_client> other = session("reader", reader_password, &b);
  EXPECT_GT(other->search(b, "customers", {}), 0);
  // The order's room, given back, takes the new record.
  ASSERT_EQ(w->call(299, {str(a), str(one_order), "1", "-1", ""}).code, 8);
  EXPECT_EQ(w->call(272, {str(a), str(customers), str(w->form(a, "customers"))}).code, 8);
  EXPECT_EQ(w->total(a, customers).blocks, std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace talvortest
