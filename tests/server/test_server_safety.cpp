// What server programs may call, how concurrent updates stay whole, and how
// passwords are kept.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/server_fixture.h"
#include "sha256.h"
#include "users.h"

namespace talvortest {
namespace {

using ServerSafety = ReferenceServer;

raw_reply run(raw_client &c, int app, int set, const std::string &program, const char *flag = "1") {
  return c.call(313, {std::to_string(app), std::to_string(set), program + "\n", "", flag});
}

TEST_F(ServerSafety, ProgramsMayCallOnlyOrdinarySqlFunctions) {
  struct function_case {
    const char *program;
    bool allowed;
  } cases[] = {
      {"SELECT upper(name), length(city), abs(-credit) FROM customers WHERE id = 1", true},
      {"SELECT count(*), sum(credit), max(credit), group_concat(city) FROM customers", true},
      {"SELECT name FROM customers WHERE name LIKE 'A%' AND city GLOB 'O*'", true},
      {"SELECT coalesce(note, '-'), ifnull(note, ''), iif(credit > 100, 'y', 'n') FROM customers", true},
      {"SELECT substr(name, 1, 3), replace(city, 'o', '0'), printf('%05d', credit) FROM customers", true},
      {"SELECT date('2024-01-31', '+1 day'), strftime('%Y', '2024-05-01')", true},
      {"SELECT json_extract('{\"a\": 7}', '$.a'), '{\"b\": 2}' ->> 'b'", true},
      {"SELECT row_number() OVER (ORDER BY credit) FROM customers", true},
      {"SELECT fts3_tokenizer('simple')", false},
      {"SELECT load_extension('libm.so.6')", false},
      {"SELECT sqlite_compileoption_get(0)", false},
      {"SELECT sqlite_offset(name) FROM customers", false},
      {"SELECT name FROM customers WHERE id = (SELECT length(fts3_tokenizer('porter')))", false},
  };
  int app = 0;
  std::unique_ptr<raw_client> c = session("admin", admin_password, &app);
  int set = c->search(app, "customers", {"id=1"});
  ASSERT_GT(set, 0);
  for (const function_case &fc : cases) {
    SCOPED_TRACE(fc.program);
    raw_reply r = run(*c, app, set, fc.program);
    ASSERT_TRUE(r.ok);
    if (fc.allowed) {
      EXPECT_EQ(r.code, 8);
    } else {
      EXPECT_EQ(r.code, 100);
      EXPECT_EQ(r.count, 1);  // the reason
    }
  }
}

// The protocol has no compare-and-set: a value read, changed and written
// back by two sessions at once keeps only one of the changes. This pins
// that behaviour; the safe way is a server program that updates in one
// statement.
TEST_F(ServerSafety, ReadModifyWriteThroughTheProtocolLosesAConcurrentUpdate) {
  int app_a = 0, app_b = 0;
  std::unique_ptr<raw_client> a = session("writer", writer_password, &app_a);
  std::unique_ptr<raw_client> b = session("writer", writer_password, &app_b);
  int set_a = a->search(app_a, "customers", {"id=1"});
  int set_b = b->search(app_b, "customers", {"id=1"});
  ASSERT_GT(set_a, 0);
  ASSERT_GT(set_b, 0);
  raw_reply read_a = a->get(app_a, set_a, "credit");
  raw_reply read_b = b->get(app_b, set_b, "credit");
  ASSERT_EQ(read_a.blocks.size(), 3u);
  ASSERT_EQ(read_b.blocks.size(), 3u);
  int seen_a = atoi(read_a.blocks[2].c_str());
  int seen_b = atoi(read_b.blocks[2].c_str());
  ASSERT_EQ(seen_a, 100);
  ASSERT_EQ(seen_b, 100);
  ASSERT_EQ(a->set_value(app_a, set_a, "credit", std::to_string(seen_a + 1)).code, 8);
  ASSERT_EQ(a->commit(app_a).code, 8);
  ASSERT_EQ(b->set_value(app_b, set_b, "credit", std::to_string(seen_b + 1)).code, 8);
  ASSERT_EQ(b->commit(app_b).code, 8);
  // Two increments acknowledged, one counted.
  EXPECT_EQ(query("SELECT credit FROM customers WHERE id = 1"), "101");
}

TEST_F(ServerSafety, UpdateInOneProgramStatementLosesNothingUnderConcurrency) {
  const int writers = 4, rounds = 15;
  std::atomic<int> acknowledged{0};
  std::atomic<int> failed_sessions{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&] {
      raw_client c(port_);
      int app = c.start("shop", "admin", admin_password);
      int set = app > 0 ? c.search(app, "customers", {"id=1"}) : -1;
      if (set <= 0) {
        ++failed_sessions;
        return;
      }
      for (int i = 0; i < rounds; ++i) {
        raw_reply r = run(c, app, set, "UPDATE customers SET credit = credit + 1 WHERE rowid = :rowid", "0");
        // A change waiting too long for another's commit is refused (99);
        // only what was acknowledged must be counted.
        if (r.code != 8) continue;
        if (c.commit(app).code == 8) ++acknowledged;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failed_sessions.load(), 0);
  EXPECT_GT(acknowledged.load(), 0);
  EXPECT_EQ(query("SELECT credit FROM customers WHERE id = 1"), std::to_string(100 + acknowledged.load()));
}

// Each hash takes tens of megabytes, so only so many run at once.
TEST(PasswordHashing, TurnsBoundHowManyRunAtOnce) {
  hashing_turns turns(2);
  std::atomic<int> running{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      turns.take();
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --running;
      turns.give_back();
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(most.load(), 2);
}

TEST_F(ServerSafety, PasswordsAreStoredWithAMemoryHardHash) {
  EXPECT_EQ(query("SELECT count(*) FROM talvor_users WHERE password_hash LIKE '$argon2id$%'"), "3");
}

// A user table written by an earlier version holds hex SHA-256 of salt and
// password. Such a user still logs in, and that login replaces the digest
// with the current hash.
TEST_F(ServerSafety, LegacyDigestLogsInOnceAndIsReplaced) {
  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string password = "old but gold";
  std::string digest = sha256_hex((salt + password).data(), salt.size() + password.size());
  exec("INSERT INTO talvor_users (name, salt, password_hash, level) VALUES ('veteran', '" + salt + "', '" + digest +
       "', 1)");

  raw_client c(port_);
  ASSERT_TRUE(c.handshake());
  int app = c.open_application("shop");
  ASSERT_GT(app, 0);
  // A wrong password neither logs in nor touches the stored digest.
  EXPECT_EQ(c.login(app, "veteran", "old but silver").code, 95);
  EXPECT_EQ(query("SELECT password_hash FROM talvor_users WHERE name = 'veteran'"), digest);

  raw_reply r = c.login(app, "veteran", password);
  ASSERT_EQ(r.code, 8);
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[1], "1");
  std::string stored = query("SELECT password_hash FROM talvor_users WHERE name = 'veteran'");
  EXPECT_EQ(stored.compare(0, 10, "$argon2id$"), 0) << stored;
  EXPECT_EQ(stored.find(password), std::string::npos);
  EXPECT_EQ(query("SELECT level FROM talvor_users WHERE name = 'veteran'"), "1");

  // The new hash logs in; a wrong password still does not.
  raw_client d(port_);
  ASSERT_TRUE(d.handshake());
  int app2 = d.open_application("shop");
  EXPECT_EQ(d.login(app2, "veteran", "old but silver").code, 95);
  EXPECT_EQ(d.login(app2, "veteran", password).code, 8);
}

// Logging in again within a session, as every search of the client does,
// still checks the password each time.
TEST_F(ServerSafety, RepeatedLoginInASessionStillChecksThePassword) {
  raw_client c(port_);
  ASSERT_TRUE(c.handshake());
  int app = c.open_application("shop");
  ASSERT_GT(app, 0);
  EXPECT_EQ(c.login(app, "writer", writer_password).code, 8);
  EXPECT_EQ(c.login(app, "writer", writer_password).code, 8);
  EXPECT_EQ(c.login(app, "writer", "w-r-i-t-E").code, 95);
  EXPECT_EQ(c.login(app, "writer", writer_password).code, 8);
  // A password changed beside the server takes effect at the next login.
  exec(
      "UPDATE talvor_users SET password_hash = (SELECT password_hash FROM talvor_users"
      " WHERE name = 'reader') WHERE name = 'writer'");
  EXPECT_EQ(c.login(app, "writer", writer_password).code, 95);
  raw_reply r = c.login(app, "writer", reader_password);
  ASSERT_EQ(r.code, 8);
  EXPECT_EQ(r.blocks[1], "1");
}

}  // namespace
}  // namespace talvortest
