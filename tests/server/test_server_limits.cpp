// What a hostile or careless peer can hold: connections that never finish
// their handshake, sessions that go quiet, transactions never committed.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/server_fixture.h"
#include "wire.h"

namespace talvortest {
namespace {

using ServerLimits = ReferenceServer;

typedef std::chrono::steady_clock clock_type;

// A first request whose header announces a block that never comes.
std::string stalled_greeting() {
  char h[command_header_size];
  encode_command_header(h, 211, 1);
  return std::string(h, sizeof h);
}

// Tries a full handshake on fresh connections for up to limit_ms.
bool admitted_within(int port, int limit_ms) {
  auto until = clock_type::now() + std::chrono::milliseconds(limit_ms);
  do {
    raw_client c(port, "127.0.0.1", 5);
    if (c.handshake()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (clock_type::now() < until);
  return false;
}

TEST_F(ServerLimits, StalledHandshakesAndSilentConnectionsDoNotLockOutAClient) {
  // A long handshake limit, so only the admission policy can let the
  // client in, never an expiry.
  restart([](server_config &c) {
    c.max_clients = 4;
    c.handshake_timeout_ms = 60000;
  });
  std::vector<std::unique_ptr<raw_client>> held;
  for (int i = 0; i < 100; ++i) {
    held.emplace_back(new raw_client(port_));
    ASSERT_TRUE(held.back()->connected());
    ASSERT_TRUE(held.back()->send_raw(stalled_greeting()));
  }
  for (int i = 0; i < 300; ++i) {
    held.emplace_back(new raw_client(port_));
    ASSERT_TRUE(held.back()->connected());
  }
  raw_client c(port_);
  EXPECT_GT(c.start("shop", "reader", reader_password), 0);
}

TEST_F(ServerLimits, NewConnectionBeyondTheHandshakeBoundDropsTheOldest) {
  restart([](server_config &c) {
    c.max_handshaking = 3;
    c.handshake_timeout_ms = 60000;
  });
  raw_client first(port_), second(port_), third(port_);
  ASSERT_TRUE(third.connected());
  // Let the server take them in order before the next arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  raw_client fourth(port_);
  ASSERT_TRUE(fourth.connected());
  EXPECT_TRUE(first.closed_by_server(5));
  EXPECT_FALSE(second.closed_by_server(1));
  EXPECT_TRUE(fourth.handshake());
  // A session through its handshake no longer counts: three more fit
  // beside it without dropping anyone but the oldest still waiting.
  raw_client fifth(port_), sixth(port_);
  ASSERT_TRUE(sixth.connected());
  EXPECT_TRUE(second.closed_by_server(5));
  EXPECT_FALSE(third.closed_by_server(1));
  EXPECT_GT(fourth.open_application("shop"), 0);
}

TEST_F(ServerLimits, GreetingWithoutVersionHoldsNoSessionSlot) {
  restart([](server_config &c) {
    c.max_clients = 1;
    c.handshake_timeout_ms = 60000;
  });
  raw_client greeter(port_);
  ASSERT_EQ(greeter.call(211, {"4"}).code, 8);  // and never the version
  raw_client c(port_);
  EXPECT_TRUE(c.handshake());
  // The slot is now taken: the greeter's version exchange is refused and
  // the next client is turned away at its first exchange.
  raw_reply late = greeter.call(265, {"211"});
  EXPECT_TRUE(late.ok);
  EXPECT_NE(late.code, 8);
  raw_client d(port_);
  EXPECT_EQ(d.call(211, {"4"}).code, 90);
}

// The limit covers the whole handshake, not each request of it: a peer that
// keeps sending requests without ever completing it is dropped all the same.
TEST_F(ServerLimits, HandshakeMustCompleteWithinItsLimit) {
  restart([](server_config &c) { c.handshake_timeout_ms = 500; });
  raw_client c(port_, "127.0.0.1", 2);
  ASSERT_EQ(c.call(211, {"4"}).code, 8);
  bool dropped = false;
  for (int i = 0; i < 40 && !dropped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    raw_reply r = c.call(59, {"1", "1"});
    dropped = !r.ok;
  }
  EXPECT_TRUE(dropped) << "still served 4 s after a 0.5 s handshake limit";
}

TEST_F(ServerLimits, IdleSessionsAreEndedAfterTheIdleTimeout) {
  restart([](server_config &c) {
    c.max_clients = 2;
    c.idle_timeout_ms = 400;
  });
  int app = 0;
  std::unique_ptr<raw_client> a = session("reader", reader_password, &app);
  std::unique_ptr<raw_client> b = session("writer", writer_password, &app);
  // A session that keeps talking is not idle.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_GT(b->form(app, "customers"), 0);
  }
  EXPECT_TRUE(a->closed_by_server(3));
  EXPECT_TRUE(b->closed_by_server(3));
  EXPECT_TRUE(admitted_within(port_, 3000));
}

TEST_F(ServerLimits, WithoutIdleTimeoutQuietSessionsStay) {
  int app = 0;
  std::unique_ptr<raw_client> a = session("reader", reader_password, &app);
  EXPECT_FALSE(a->closed_by_server(1));
  EXPECT_GT(a->form(app, "customers"), 0);
}

// A change whose commit never comes: after the transaction limit it is rolled
// back, other writers get the database, and the late commit is refused
// instead of acknowledging a change that is gone.
TEST_F(ServerLimits, UncommittedChangeIsRolledBackAfterTheTransactionTimeout) {
  // Long enough that the other writer is sure to meet the lock first.
  restart([](server_config &c) { c.transaction_timeout_ms = 1500; });
  struct stall_case {
    const char *what;
    bool stall_inside_a_request;  // the next request's header, then nothing
  } cases[] = {{"waiting for the next request", false}, {"inside a request that never completes", true}};
  for (const stall_case &sc : cases) {
    SCOPED_TRACE(sc.what);
    int app = 0, app2 = 0;
    std::unique_ptr<raw_client> holder = session("writer", writer_password, &app);
    int set = holder->search(app, "customers", {"id=1"});
    ASSERT_GT(set, 0);
    ASSERT_EQ(holder->set_value(app, set, "city", "Held").code, 8);
    if (sc.stall_inside_a_request) {
      char h[command_header_size];
      encode_command_header(h, 58, 1);
      ASSERT_TRUE(holder->send_raw(std::string(h, sizeof h)));
    }

    std::unique_ptr<raw_client> other = session("writer", writer_password, &app2);
    int set2 = other->search(app2, "customers", {"id=2"});
    ASSERT_GT(set2, 0);
    raw_reply first = other->set_value(app2, set2, "city", "Other");
    EXPECT_EQ(first.code, 99) << "the held transaction should still block";
    bool written = false;
    for (int i = 0; i < 40 && !written; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      written = other->set_value(app2, set2, "city", "Other").code == 8;
    }
    ASSERT_TRUE(written) << "the database stayed locked";
    EXPECT_EQ(other->commit(app2).code, 8);
    EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Oslo");
    EXPECT_EQ(query("SELECT city FROM customers WHERE id = 2"), "Other");

    if (!sc.stall_inside_a_request) {
      raw_reply late = holder->commit(app);
      EXPECT_EQ(late.code, 102);
      EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Oslo");
      // The session goes on: the next change and its commit work.
      ASSERT_EQ(holder->set_value(app, set, "city", "Later").code, 8);
      EXPECT_EQ(holder->commit(app).code, 8);
      EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Later");
      exec("UPDATE customers SET city = 'Oslo' WHERE id = 1");
    }
    exec("UPDATE customers SET city = 'Lund' WHERE id = 2");
  }
}

// A client that stops reading its replies cannot keep its transaction open
// either: a reply it takes nothing of ends the session.
TEST_F(ServerLimits, ClientThatStopsReadingLosesItsTransaction) {
  restart([](server_config &c) {
    c.transaction_timeout_ms = 300;
    c.send_timeout_ms = 300;
  });
  int app = 0, app2 = 0;
  std::unique_ptr<raw_client> holder = session("admin", admin_password, &app);
  int set = holder->search(app, "customers", {"id=1"});
  ASSERT_GT(set, 0);
  ASSERT_EQ(holder->set_value(app, set, "city", "Held").code, 8);
  // Answers of 2 MB each, never read: the server's writes fill every buffer.
  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(
        holder->send(313, {std::to_string(app), std::to_string(set), "SELECT hex(randomblob(1000000))\n", "", "1"}));

  std::unique_ptr<raw_client> other = session("writer", writer_password, &app2);
  int set2 = other->search(app2, "customers", {"id=2"});
  ASSERT_GT(set2, 0);
  bool written = false;
  for (int i = 0; i < 50 && !written; ++i) {
    written = other->set_value(app2, set2, "city", "Other").code == 8;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(written) << "the database stayed locked";
  EXPECT_EQ(other->commit(app2).code, 8);
  EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Oslo");
}

TEST_F(ServerLimits, CommittedInTimeIsKept) {
  restart([](server_config &c) { c.transaction_timeout_ms = 500; });
  int app = 0;
  std::unique_ptr<raw_client> c = session("writer", writer_password, &app);
  int set = c->search(app, "customers", {"id=1"});
  ASSERT_GT(set, 0);
  ASSERT_EQ(c->set_value(app, set, "city", "Kept").code, 8);
  EXPECT_EQ(c->commit(app).code, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Kept");
  EXPECT_EQ(c->commit(app).code, 8);  // nothing pending, nothing refused
}

}  // namespace
}  // namespace talvortest
