// Connections as values against two scriptable servers: each connection
// sends to its own server, gets its own replies, keeps its own error code
// and result-set table, and a call waiting on one does not hold up another.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <talvor/talvor.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/script_server.h"

namespace {

using talvortest::Reply;
using talvortest::reply;
using talvortest::Request;
using talvortest::ScriptServer;
using talvortest::T;

std::vector<std::string> texts(std::initializer_list<std::string> items) {
  std::vector<std::string> out;
  for (const std::string &s : items) out.push_back(T(s));
  return out;
}
Reply ok(std::initializer_list<std::string> items = {}) { return reply(8, texts(items)); }
Reply value_reply(const std::string &v) { return reply(57, texts({"3", std::to_string(v.size()), v})); }

std::string take_text(char *t) {
  std::string s = t ? t : "(null)";
  talvor_free(t);
  return s;
}

// The requests after the handshake (211 and 265), by code.
std::vector<Request> after_handshake(const ScriptServer &s) {
  std::vector<Request> all = s.requests();
  std::vector<Request> out;
  for (const Request &r : all)
    if (r.code != 211 && r.code != 265) out.push_back(r);
  return out;
}

// One connection to a scriptable server of its own, with a search made:
// application `app`, set `set`.
struct Side {
  ScriptServer server;
  talvor_conn *c = nullptr;
  std::string app, set;

  Side(const char *application_id, const char *set_id) : app(application_id), set(set_id) {}
  ~Side() { talvor_conn_close(c); }

  // Connects and searches; the handle, or -1.
  int open_and_search() {
    c = talvor_open(server.address().c_str(), 0);
    if (!c || talvor_conn_error(c) != talvor_ok) return -1;
    return search();
  }
  int search() {
    for (const Reply &r : {reply(43, texts({app})), ok({"welcome", "1"}), reply(43, texts({"3"})),
                           reply(43, texts({set})), ok(), ok({"250", "0"})})
      server.push(r);
    return talvor_conn_search(c, "App", "Form", 0, 0, "", "ann", "secret");
  }
  // The blocks a get value of this side's set sends.
  std::vector<std::string> get_value_blocks(const std::string &field) const { return texts({app, set, "0", field}); }
};

class TwoConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = a.open_and_search();
    b_ = b.open_and_search();
    ASSERT_EQ(0, a_) << talvor_conn_message(a.c);
    ASSERT_EQ(0, b_) << talvor_conn_message(b.c);
    a.server.clear();
    b.server.clear();
  }

  Side a{"7", "11"}, b{"8", "22"};
  int a_ = -1, b_ = -1;
};

TEST_F(TwoConnections, EachGetsItsOwnReplyAndCode) {
  struct Row {
    const char *name;
    Reply to_a, to_b;
    int code_a, code_b;
    int server_code_a, server_code_b;
    std::string value_a, value_b;
  } rows[] = {
      {"both answered", value_reply("alpha"), value_reply("beta"), talvor_ok, talvor_ok, 0, 0, "alpha", "beta"},
      {"the first refused", reply(99), value_reply("beta"), talvor_err_unexpected_reply, talvor_ok, 99, 0, "", "beta"},
      {"the second refused", value_reply("alpha"), reply(97), talvor_ok, talvor_err_unexpected_reply, 0, 97, "alpha",
       ""},
      {"each refused its own way", reply(98), reply(96), talvor_err_unexpected_reply, talvor_err_unexpected_reply, 98,
       96, "", ""},
      {"a block missing on one", reply(57, texts({"3", "4"})), value_reply("beta"), talvor_err_missing_block, talvor_ok,
       0, 0, "", "beta"},
  };
  int default_code = talvor_error();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    a.server.clear();
    b.server.clear();
    a.server.push(row.to_a);
    b.server.push(row.to_b);
    // Interleaved: the first connection's code must survive the second's call.
    std::string got_a = take_text(talvor_conn_get_value(a.c, a_, "name"));
    std::string got_b = take_text(talvor_conn_get_value(b.c, b_, "name"));
    EXPECT_EQ(row.value_a, got_a);
    EXPECT_EQ(row.value_b, got_b);
    EXPECT_EQ(row.code_a, talvor_conn_error(a.c));
    EXPECT_EQ(row.code_b, talvor_conn_error(b.c));
    EXPECT_EQ(row.server_code_a, talvor_conn_server_code(a.c));
    EXPECT_EQ(row.server_code_b, talvor_conn_server_code(b.c));
    EXPECT_EQ(row.code_a == talvor_ok, std::string(talvor_conn_message(a.c)).empty()) << talvor_conn_message(a.c);
    EXPECT_EQ(row.code_b == talvor_ok, std::string(talvor_conn_message(b.c)).empty()) << talvor_conn_message(b.c);
    EXPECT_EQ(default_code, talvor_error()) << "the default connection";

    // Each request went to its own server, naming its own set.
    std::vector<Request> sent_a = after_handshake(a.server), sent_b = after_handshake(b.server);
    ASSERT_EQ(1u, sent_a.size());
    ASSERT_EQ(1u, sent_b.size());
    EXPECT_EQ(a.get_value_blocks("name"), sent_a[0].blocks);
    EXPECT_EQ(b.get_value_blocks("name"), sent_b[0].blocks);

    // And each stream is still in step: the next call gets its own answer.
    a.server.push(ok({"4242"}));
    b.server.push(ok({"17"}));
    EXPECT_EQ(17, talvor_conn_total(b.c, b_));
    EXPECT_EQ(4242, talvor_conn_total(a.c, a_));
  }
}

TEST_F(TwoConnections, HandlesAreSlotsOfTheirOwnConnection) {
  int second = a.search();
  ASSERT_EQ(1, second) << talvor_conn_message(a.c);
  a.server.clear();
  b.server.clear();

  // Slot 1 is filled on the first connection only.
  EXPECT_EQ(-1, talvor_conn_total(b.c, second));
  EXPECT_EQ(talvor_err_empty_slot, talvor_conn_error(b.c));
  EXPECT_EQ(talvor_ok, talvor_conn_error(a.c));
  // Closing slot 0 on one connection (a move back to where the set was
  // before, then the close) leaves the other's slot 0 alone.
  a.server.push(ok({"0"}));
  a.server.push(ok());
  talvor_conn_close_set(a.c, a_);
  EXPECT_EQ(talvor_ok, talvor_conn_error(a.c));
  b.server.push(ok({"9"}));
  EXPECT_EQ(9, talvor_conn_total(b.c, b_));
  EXPECT_EQ(-1, talvor_conn_total(a.c, a_));
  EXPECT_EQ(talvor_err_empty_slot, talvor_conn_error(a.c));
  // The default connection's table holds none of them.
  EXPECT_EQ(-1, talvor_total(second));
  EXPECT_EQ(talvor_err_empty_slot, talvor_error());

  std::vector<Request> sent_b = after_handshake(b.server);
  ASSERT_EQ(1u, sent_b.size()) << "only the count of the second connection's own set reaches its server";
  EXPECT_EQ(texts({"8", "22"}), sent_b[0].blocks);
}

TEST_F(TwoConnections, AWaitingCallDoesNotHoldUpTheOther) {
  Reply held = value_reply("alpha");
  held.fault = Reply::hold;
  a.server.push(held);
  std::future<std::string> waiting =
      std::async(std::launch::async, [&] { return take_text(talvor_conn_get_value(a.c, a_, "name")); });
  ASSERT_TRUE(a.server.wait_for_requests(1));

  // The first connection's call waits; the second's calls go through. Were
  // they held up, releasing the first's reply lets them end.
  std::future<std::string> others = std::async(std::launch::async, [&] {
    std::string got;
    for (const char *v : {"beta", "gamma", "delta"}) {
      b.server.push(value_reply(v));
      got += take_text(talvor_conn_get_value(b.c, b_, "name")) + " " + std::to_string(talvor_conn_error(b.c)) + ";";
    }
    return got;
  });
  bool went_through = others.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(went_through) << "the second connection's calls waited for the first's";
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(0)))
      << "the held reply was not held";
  if (!went_through) a.server.release_held();
  EXPECT_EQ("beta 0;gamma 0;delta 0;", others.get());

  a.server.release_held();
  ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ("alpha", waiting.get());
  EXPECT_EQ(talvor_ok, talvor_conn_error(a.c));
}

TEST_F(TwoConnections, ClosingOneLeavesTheOtherWorking) {
  talvor_conn_close(a.c);
  a.c = nullptr;
  // Its set was closed on its own server, and its session ended there.
  ASSERT_TRUE(a.server.wait_for_all_closed());
  bool closed = false;
  for (const Request &r : after_handshake(a.server))
    if (r.code == 299 && r.blocks.size() >= 2) closed = r.blocks[0] == T("7") && r.blocks[1] == T("11");
  EXPECT_TRUE(closed) << "its set was not closed on its server";

  b.server.push(value_reply("beta"));
  EXPECT_EQ("beta", take_text(talvor_conn_get_value(b.c, b_, "name")));
  EXPECT_EQ(talvor_ok, talvor_conn_error(b.c));
  for (const Request &r : after_handshake(b.server)) EXPECT_EQ(56, r.code) << "the other server got " << r.code;
}

}  // namespace
