// The result-set table over many sessions: a set cannot outlive the session
// it was made in, so closing a handle whose session is over frees its slot
// even when the close is refused, and a long-running program that
// reconnects never runs out of slots.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "comm_thread.h"
#include "ops_fixture.h"
#include "protocol.h"

namespace opstest {
namespace {

// The answers of a search that succeeds with set set_id.
void push_search(ScriptServer &server, int set_id) {
  server.push(reply(43, texts({"7"})));
  server.push(ok({"welcome", "1"}));
  server.push(reply(43, texts({"3"})));
  server.push(reply(43, texts({std::to_string(set_id)})));
  server.push(ok());
  server.push(ok({"250", "0"}));
}

// Connects, searches and closes itself; disconnects at the end.
class SlotTest : public ::testing::Test {
 protected:
  void SetUp() override { free_all_slots(); }
  void TearDown() override {
    TalvorDisconnect();
    free_all_slots();
    global_user_level = 2;
  }

  bool connect() {
    Text address(server_->address());
    return TalvorConnect(address.get()) == 1;
  }
  int search(int set_id) {
    push_search(*server_, set_id);
    Text app("Orders"), form("Main"), text("a"), user("ann"), password("pw");
    return TalvorSearch(app.get(), form.get(), 0, 0, text.get(), user.get(), password.get());
  }
  // A new server in place of the old one, which closes its connections as
  // it stops. Its threads go with it.
  void restart_server() { server_.reset(new ScriptServer()); }

  std::unique_ptr<ScriptServer> server_{new ScriptServer()};
};

// How the session of the sets ends before their handles are closed.
enum class SessionEnd {
  reconnect,              // the program reconnects; the new session refuses the old ids
  server_dropped,         // the server closes the connection; closed while none is live
  dropped_then_reconnect  // both: the connection broke, the program reconnected
};

const char *name_of(SessionEnd end) {
  switch (end) {
    case SessionEnd::reconnect: return "reconnect";
    case SessionEnd::server_dropped: return "server dropped the connection";
    case SessionEnd::dropped_then_reconnect: return "dropped, then reconnect";
  }
  return "?";
}

// Every restart_every-th session ends with a server restart instead (the
// connection drops as the old server stops), which also keeps the test
// server's threads few.
TEST_F(SlotTest, StaleHandlesGiveTheirSlotsBackAcrossSessions) {
#ifdef _WIN32
  // A connect costs far more under Wine; 400 sessions of three sets still
  // fill the table where slots are kept.
  const int cycles = 400;
#else
  const int cycles = 2000;
#endif
  const int sets_per_cycle = 3;
  const int restart_every = 200;
  for (SessionEnd end : {SessionEnd::reconnect, SessionEnd::server_dropped, SessionEnd::dropped_then_reconnect}) {
    SCOPED_TRACE(name_of(end));
    free_all_slots();
    ASSERT_TRUE(connect());
    int table_full = 0, failed_searches = 0, stale_close_codes = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
      server_->clear();
      int handles[sets_per_cycle];
      for (int i = 0; i < sets_per_cycle; ++i) {
        handles[i] = search(100 + i);
        if (handles[i] < 0) {
          ++failed_searches;
          if (TalvorError() == talvor_err_table_full) ++table_full;
        }
      }
      bool restart = cycle % restart_every == restart_every - 1;
      if (restart) {
        restart_server();
      } else if (end != SessionEnd::reconnect) {
        // The next request is answered by closing the connection.
        Reply drop;
        drop.fault = Reply::close_before;
        server_->push(drop);
      }
      if (restart || end != SessionEnd::reconnect) {
        // A call meets the dropped connection, and the program goes on once
        // the thread has ended.
        TalvorTotal(handles[0] < 0 ? 0 : handles[0]);
        wait_for_threads_to_end(5000);
      }
      if (end != SessionEnd::server_dropped) {
        ASSERT_TRUE(connect()) << "cycle " << cycle;
      }
      int expected_code = end == SessionEnd::server_dropped ? talvor_err_not_connected : talvor_err_unexpected_reply;
      for (int h : handles) {
        if (h < 0) continue;
        if (end != SessionEnd::server_dropped) {
          server_->push(reply(97));  // the move back: the new session knows no such set
          server_->push(reply(97));  // the close
        }
        TalvorClose(h);
        // The code stays what it was before slots were given back.
        if (TalvorError() != expected_code) ++stale_close_codes;
      }
      if (end == SessionEnd::server_dropped) {
        ASSERT_TRUE(connect()) << "cycle " << cycle;
      }
    }
    EXPECT_EQ(0, table_full) << "searches refused for a full table";
    EXPECT_EQ(0, failed_searches);
    EXPECT_EQ(0, stale_close_codes) << "closes of stale handles whose code changed";
    EXPECT_EQ(0, used_slots());
    printf(
        "[ figures  ] %s (a server restart every %d): %d cycles of %d sets, %d searches refused with 5, "
        "%d slots in use at the end\n",
        name_of(end), restart_every, cycles, sets_per_cycle, table_full, used_slots());
    TalvorDisconnect();
  }
}

// A refusal within the set's own session says nothing about the set being
// gone: its slot stays, as before.
TEST_F(SlotTest, ARefusedCloseOnTheSetsOwnConnectionKeepsTheSlot) {
  ASSERT_TRUE(connect());
  int h = search(11);
  ASSERT_GE(h, 0);
  server_->clear();
  server_->push(ok({"0"}));
  server_->push(reply(97));
  TalvorClose(h);
  EXPECT_EQ(talvor_err_unexpected_reply, TalvorError());
  EXPECT_NE(nullptr, ResultSet[h]);
  // A later close that succeeds frees it.
  server_->push(ok({"0"}));
  server_->push(ok());
  TalvorClose(h);
  EXPECT_EQ(talvor_ok, TalvorError());
  EXPECT_EQ(nullptr, ResultSet[h]);
}

// The connection breaks while the close is under way (at the move back):
// the close fails as before, and the slot is free.
TEST_F(SlotTest, AConnectionThatBreaksDuringTheCloseFreesTheSlot) {
  ASSERT_TRUE(connect());
  int h = search(11);
  ASSERT_GE(h, 0);
  Reply drop;
  drop.fault = Reply::close_before;
  server_->push(drop);
  TalvorClose(h);
  EXPECT_EQ(talvor_err_unexpected_reply, TalvorError());
  EXPECT_EQ(nullptr, ResultSet[h]);
}

// Entries that the program put in the table itself carry no session: a
// refused close keeps them, as before, even after a reconnect.
TEST_F(SlotTest, EntriesPutInTheTableFromOutsideKeepTheirSlotOnARefusedClose) {
  ASSERT_TRUE(connect());
  int h = make_entry(7, 11, 3);
  ASSERT_TRUE(connect());
  server_->push(reply(97));
  server_->push(reply(97));
  TalvorClose(h);
  EXPECT_EQ(talvor_err_unexpected_reply, TalvorError());
  EXPECT_NE(nullptr, ResultSet[h]);
  TalvorDisconnect();
  TalvorClose(h);
  EXPECT_EQ(talvor_err_not_connected, TalvorError());
  EXPECT_NE(nullptr, ResultSet[h]);
}

}  // namespace
}  // namespace opstest
