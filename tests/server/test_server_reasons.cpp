// Every refusal says why: one text block, the last of the reply, naming
// what the client got wrong (the field, the form, the position and the
// count, the database's own message), while the reply code stays the one
// a client tells refusals apart by.
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/server_fixture.h"

namespace talvortest {
namespace {

using ServerReasons = ReferenceServer;

// The request is a callable, so each one is sent only when run_cases reaches it. Side effects such
// as a pending change therefore happen in table order. Each word is matched as a substring of the
// reason, so fragments like "not 2" are enough.
struct refusal_case {
  const char *what;
  std::function<raw_reply()> request;
  int code;
  std::vector<std::string> words;  // each must be in the reason
};

// The reason is the last block, and a reply with no blocks yields an empty string.
std::string reason_of(const raw_reply &r) { return r.blocks.empty() ? "" : r.blocks.back(); }

// A refusal: the code, exactly one block, and every word in it.
void expect_refusal(const raw_reply &r, int code, const std::vector<std::string> &words) {
  // This ASSERT returns only from this helper. A missing reply therefore skips the rest of this
  // case's checks, while run_cases goes on to the next case.
  ASSERT_TRUE(r.ok) << "no reply";
  EXPECT_EQ(r.code, code);
  // Both the reply's count field and the number of blocks actually received must be 1.
  EXPECT_EQ(r.count, 1);
  ASSERT_EQ(r.blocks.size(), 1u);
  for (const std::string &w : words)
    EXPECT_NE(r.blocks[0].find(w), std::string::npos) << "'" << w << "' not in: " << r.blocks[0];
}

// The cases share the sessions their lambdas capture by reference, so a change made by one case is
// seen by the cases after it.
void run_cases(const std::vector<refusal_case> &cases) {
  for (const refusal_case &rc : cases) {
    SCOPED_TRACE(rc.what);
    expect_refusal(rc.request(), rc.code, rc.words);
  }
}

std::string n(int v) { return std::to_string(v); }

// Sends request 313 with the text ending in a line feed, an empty fourth block and the flag as the
// fifth. The tests pass "1" for queries and "0" for a change, and a change sent under "1" is
// refused with a reason naming "flag 0".
raw_reply program(raw_client &c, int app, int set, const std::string &text, const char *flag) {
  return c.call(313, {n(app), n(set), text + "\n", "", flag});
}

// The writer's refusals name level 1, so the cases that need a program run through the admin
// session and its own set.
TEST_F(ServerReasons, RequestsThatCannotBeServedSayWhy) {
  int w = 0, a = 0;
  std::unique_ptr<raw_client> writer = session("writer", writer_password, &w);
  std::unique_ptr<raw_client> admin = session("admin", admin_password, &a);
  raw_client &c = *writer;
  int customers = c.search(w, "customers", {});
  int orders = c.search(w, "orders", {});
  int memos = c.search(w, "memos", {});
  // The search matches no record, yet it still returns a set id; this set is what the empty-set
  // and no-current-record cases use.
  int none = c.search(w, "customers", {"name=nobody"});
  int catalogue = c.search(w, "talvor_forms", {});
  int admin_set = admin->search(a, "customers", {"id=1"});
  ASSERT_GT(customers, 0);
  ASSERT_GT(orders, 0);
  ASSERT_GT(memos, 0);
  ASSERT_GT(none, 0);
  ASSERT_GT(catalogue, 0);
  ASSERT_GT(admin_set, 0);
  // A set bound to no form, for the "no form" case and the bind-to-unknown-form case.
  int unbound = c.new_set(w);
  ASSERT_GT(unbound, 0);
  // search() returns only the set id, so the search cases collect the full reply here through its
  // out-parameter.
  raw_reply search;

  // The move reasons give both the zero-based position and the one-based record. Position 99 is
  // record 100 in a set of 6, and position -1 is record 0.
  run_cases({
      // positions and the current record
      {"move past the end",
       [&] { return c.move(w, customers, 99); },
       98,
       {"position 99 (record 100) is outside the set of 6 records"}},
      {"move before the start",
       [&] { return c.move(w, customers, -1); },
       98,
       {"position -1 (record 0) is outside the set of 6 records"}},
      {"move in an empty set",
       [&] { return c.move(w, none, 1); },
       98,
       {"position 1 (record 2) is outside the set of 0 records"}},
      {"remove without a current record",
       [&] {
         // The set none has no records, so there is no current record to act on.
         return c.call(78, {n(w), n(none)});
       },
       98,
       {"no current record"}},
      {"read without a current record", [&] { return c.get(w, none, "name"); }, 98, {"no current record"}},
      // names that name nothing
      {"read an unknown field",
       [&] { return c.get(w, customers, "nmae"); },
       97,
       {"no field 'nmae' in form 'customers'"}},
      {"write an unknown field",
       [&] { return c.set_value(w, customers, "nmae", "x"); },
       97,
       {"no field 'nmae' in form 'customers'"}},
      {"an unknown set", [&] { return c.total(w, 1234); }, 97, {"set 1234 is not open in this session"}},
      {"a set not bound to a form", [&] { return c.total(w, unbound); }, 97, {"set " + n(unbound), "no form"}},
      {"an application not opened",
       [&] { return c.total(77, customers); },
       97,
       {"application 77 is not open in this session"}},
      {"bind to an unknown form id",
       [&] {
         return c.call(47, {n(w), n(unbound), "999"});
       },
       97,
       {"form 999"}},
      {"subset of an unknown form",
       [&] {
         return c.call(314, {n(w), n(customers), "custmers"});
       },
       97,
       {"no form 'custmers' in application 'shop'"}},
      {"subset of a form without a link",
       [&] {
         // Both forms exist but have no link between them, so the reason names both.
         return c.call(314, {n(w), n(customers), "memos"});
       },
       97,
       {"'memos'", "'customers'"}},
      {"parent of a form without a link",
       [&] {
         return c.call(318, {n(w), n(memos)});
       },
       97,
       {"'memos'", "no parent"}},
      // malformed requests
      {"a position that is no number",
       [&] {
         // The position block is not a number, which gives the malformed-request code 94.
         return c.call(86, {n(w), n(customers), "abc"});
       },
       94,
       {"'abc'", "number"}},
      {"too few blocks",
       [&] {
         // The third block is left out, so the reason gives the expected count of 3 blocks and the
         // actual count of 2.
         return c.call(86, {n(w), n(customers)});
       },
       94,
       {"command 86", "3 blocks", "not 2"}},
      {"an unknown command", [&] { return c.call(999, {}); }, 93, {"unknown command 999"}},
      // levels and what may not change
      {"delete at level 1",
       [&] {
         return c.call(40, {n(w), n(customers)});
       },
       96,
       {"user 'writer'", "level 1", "needs level 2"}},
      {"a program at level 1", [&] { return program(c, w, customers, "SELECT 1", "1"); }, 96, {"needs level 2"}},
      {"write the record's id",
       [&] { return c.set_value(w, customers, "id", "77"); },
       96,
       {"field 'id'", "'customers'"}},
      {"write a catalogue form",
       [&] { return c.set_value(w, catalogue, "name", "x"); },
       96,
       {"'talvor_forms'", "read-only"}},
      // search and sort items
      {"search on an unknown field",
       [&] {
         // The reason quotes the search item exactly as it was sent.
         c.search(w, "customers", {"nmae=Al*"}, &search);
         return search;
       },
       100,
       {"'nmae=Al*'", "no field 'nmae' in form 'customers'"}},
      {"search item without an operator",
       [&] {
         c.search(w, "customers", {"name"}, &search);
         return search;
       },
       100,
       {"search item 'name'"}},
      {"sort on an unknown field",
       [&] {
         return c.call(85, {n(w), n(customers), "1", "nmae:1"}, true);
       },
       100,
       {"'nmae:1'", "no field 'nmae' in form 'customers'"}},
      {"sort item with another direction",
       [&] {
         // The field exists, so the only thing wrong is the direction 2.
         return c.call(85, {n(w), n(customers), "1", "name:2"}, true);
       },
       100,
       {"sort item 'name:2'"}},
      // programs: the SQL engine's own words
      {"a program with a syntax error",
       [&] { return program(*admin, a, admin_set, "SELEC name FROM customers", "1"); },
       100,
       {"SQL error: near \"SELEC\": syntax error"}},
      {"a program calling a refused function",
       [&] { return program(*admin, a, admin_set, "SELECT load_extension('x')", "1"); },
       100,
       {"SQL error", "load_extension"}},
      {"a program reading the server's tables",
       [&] { return program(*admin, a, admin_set, "SELECT name FROM talvor_users", "1"); },
       100,
       {"SQL error", "talvor_users"}},
      {"a program parameter that names nothing",
       [&] { return program(*admin, a, admin_set, "SELECT :nosuch", "1"); },
       100,
       {"':nosuch'"}},
      {"a change outside flag 0",
       [&] { return program(*admin, a, admin_set, "UPDATE customers SET city = 'x' WHERE id = 1", "1"); },
       96,
       {"flag 0"}},
  });
}

// 1 when text is whole UTF-8 (no character cut in two).
bool whole_utf8(const std::string &text) {
  // The lead byte gives the length: below 0x80 it is one byte, 110xxxxx two, 1110xxxx three,
  // 11110xxx four. Any other byte, including a stray 10xxxxxx continuation byte, gives 0 and
  // fails. For example, 0xC3 >> 5 is 6, so é takes two bytes.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that runs past the end of the text means a character was cut in two.
    if (n == 0 || i + n > text.size()) return false;
    // Each following byte must have the form 10xxxxxx.
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Whatever a client sends, a reason stays one short line of whole
// characters that still names the form.
TEST_F(ServerReasons, ReasonsStayShortAndOnOneLineWhateverWasSent) {
  int w = 0;
  std::unique_ptr<raw_client> writer = session("writer", writer_password, &w);
  int customers = writer->search(w, "customers", {});
  ASSERT_GT(customers, 0);
  std::string accents;
  // 150 characters of two bytes each make 300 bytes. The name must be shortened, and the cut must
  // not split a character, so the case checks only for the closing "...'".
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";  // é, two bytes each
  struct name_case {
    const char *what;
    std::string field;
    std::string shown;  // what the reason must hold of it
  } cases[] = {
      {"a line feed and a tab", "na\nme\t", "'na\\x0Ame\\x09'"},
      {"a name of 100000 bytes", std::string(100000, 'x'), "'" + std::string(197, 'x') + "...'"},
      {"two-byte characters cut short", accents, "...'"},
  };
  for (const name_case &nc : cases) {
    SCOPED_TRACE(nc.what);
    raw_reply r = writer->get(w, customers, nc.field);
    expect_refusal(r, 97, {nc.shown, "in form 'customers'"});
    std::string reason = reason_of(r);
    // Names in reasons stay within 300 bytes; the 100000-byte name is shown as its first 197 bytes
    // followed by "...".
    EXPECT_LE(reason.size(), 300u);
    // The cast makes bytes of 0x80 and above pass, so only control characters such as line feeds
    // and tabs fail here.
    for (char ch : reason) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << reason;
    EXPECT_TRUE(whole_utf8(reason)) << reason;
  }

  // The database's message quotes the program's own text, a long one too.
  int a = 0;
  std::unique_ptr<raw_client> admin = session("admin", admin_password, &a);
  int set = admin->search(a, "customers", {"id=1"});
  ASSERT_GT(set, 0);
  // The quote is never closed, so the database's message quotes the token. Because program()
  // appends a line feed, that token contains one, and the reason must not carry it.
  raw_reply r = program(*admin, a, set, "SELECT '" + std::string(5000, 'y'), "1");
  expect_refusal(r, 100, {"SQL error: unrecognized token: \"'yyy"});
  // A quoted database message may be longer than the 300 bytes allowed for names, but it stays
  // within 2000.
  EXPECT_LE(reason_of(r).size(), 2000u);
  EXPECT_EQ(reason_of(r).find('\n'), std::string::npos);
}

// A form or an application that does not exist is answered with -1 in a
// number reply, which the client reads; the reason comes after it.
TEST_F(ServerReasons, NumberRepliesThatRefuseCarryTheReasonLast) {
  raw_client c(port_);
  ASSERT_TRUE(c.handshake());
  // No login has happened yet, and opening an unknown application still gets code 43 with "-1"
  // first and the reason second.
  raw_reply open = c.call(3, {"custmers_app", "0"});
  ASSERT_TRUE(open.ok);
  EXPECT_EQ(open.code, 43);
  ASSERT_EQ(open.blocks.size(), 2u);
  EXPECT_EQ(open.blocks[0], "-1");
  EXPECT_NE(open.blocks[1].find("no application 'custmers_app'"), std::string::npos) << open.blocks[1];

  int app = c.open_application("shop");
  ASSERT_GT(app, 0);
  ASSERT_EQ(c.login(app, "reader", reader_password).code, 8);
  raw_reply form = c.call(75, {n(app), "custmers"});
  ASSERT_TRUE(form.ok);
  EXPECT_EQ(form.code, 43);
  ASSERT_EQ(form.blocks.size(), 2u);
  EXPECT_EQ(form.blocks[0], "-1");
  EXPECT_NE(form.blocks[1].find("no form 'custmers' in application 'shop'"), std::string::npos) << form.blocks[1];
  // A name found carries no reason.
  raw_reply found = c.call(75, {n(app), "customers"});
  EXPECT_EQ(found.code, 43);
  EXPECT_EQ(found.blocks.size(), 1u);
}

// The reason does not tell whether the user or the password was wrong.
TEST_F(ServerReasons, LoginRefusalDoesNotTellWhichWasWrong) {
  raw_client c(port_);
  ASSERT_TRUE(c.handshake());
  int app = c.open_application("shop");
  ASSERT_GT(app, 0);
  // Asking for a total before any login is refused with code 95.
  raw_reply not_yet = c.total(app, 1);
  expect_refusal(not_yet, 95, {"application 'shop' is not logged in"});

  raw_reply wrong_password = c.login(app, "admin", "not the password");
  raw_reply unknown_user = c.login(app, "nobody", admin_password);
  // An empty user name and password get the same reason as the other login failures.
  raw_reply empty_user = c.login(app, "", "");
  const std::string text = "user name or password not accepted for application 'shop'";
  expect_refusal(wrong_password, 95, {text});
  expect_refusal(unknown_user, 95, {text});
  expect_refusal(empty_user, 95, {text});
  EXPECT_EQ(reason_of(wrong_password), reason_of(unknown_user));
  EXPECT_EQ(reason_of(wrong_password), reason_of(empty_user));
  // The reason does not echo back the unknown user name.
  EXPECT_EQ(reason_of(unknown_user).find("nobody"), std::string::npos);
}

// What the database refuses is told in its own words: the constraint and
// the field, also when the refusal comes with the commit.
TEST_F(ServerReasons, ChangesTheDatabaseRefusesCarryItsMessage) {
  // The foreign key is deferred, so a bad customer_id in a note is accepted until the commit and
  // refused only then.
  exec(
      "CREATE TABLE notes (id INTEGER PRIMARY KEY,"
      " customer_id INTEGER REFERENCES customers(id) DEFERRABLE INITIALLY DEFERRED, text TEXT)");
  int w = 0, a = 0, other = 0;
  std::unique_ptr<raw_client> writer = session("writer", writer_password, &w);
  std::unique_ptr<raw_client> admin = session("admin", admin_password, &a);
  std::unique_ptr<raw_client> second = session("writer", writer_password, &other);
  raw_client &c = *writer;
  int orders = c.search(w, "orders", {"id=1"});
  int admin_orders = admin->search(a, "orders", {"id=1"});
  int notes = c.search(w, "notes", {});
  ASSERT_GT(orders, 0);
  ASSERT_GT(admin_orders, 0);
  ASSERT_GT(notes, 0);

  // The value "\x1b" is taken as absent, which is why the NOT NULL constraint on orders.item
  // fails.
  run_cases({
      {"an absent value in a NOT NULL field",
       [&] { return c.set_value(w, orders, "item", "\x1b"); },
       101,
       {"NOT NULL constraint failed: orders.item"}},
      {"a link to a record that does not exist",
       [&] { return c.set_value(w, orders, "customer_id", "999"); },
       101,
       {"FOREIGN KEY constraint failed"}},
      {"a program breaking a constraint",
       [&] { return program(*admin, a, admin_orders, "UPDATE orders SET item = NULL WHERE rowid = :rowid", "0"); },
       101,
       {"NOT NULL constraint failed: orders.item"}},
      {"a deferred constraint at the commit",
       [&] {
         // Each step returns early unless it got code 8, so the case reports whichever step failed
         // first: making the record, setting the link, or the commit.
         raw_reply made = c.call(272, {n(w), n(notes), n(c.form(w, "notes"))});
         if (made.code != 8) return made;
         raw_reply set = c.set_value(w, notes, "customer_id", "999");
         if (set.code != 8) return set;
         return c.commit(w);
       },
       101,
       {"FOREIGN KEY constraint failed"}},
  });
  // The failed commit left no note behind.
  EXPECT_EQ(query("SELECT count(*) FROM notes"), "0");

  // A record another session holds, and one another session deleted.
  int mine = c.search(w, "customers", {"id=2"});
  int theirs = second->search(other, "customers", {"id=2"});
  int admin_customers = admin->search(a, "customers", {"id=3"});
  int stale = c.search(w, "customers", {"id=3"});
  ASSERT_GT(mine, 0);
  ASSERT_GT(theirs, 0);
  ASSERT_GT(admin_customers, 0);
  ASSERT_GT(stale, 0);
  // The admin deletes customer 3 after the writer's set was made, so that set now points to a
  // record that is gone.
  ASSERT_EQ(admin->call(40, {n(a), n(admin_customers)}).code, 8);
  run_cases({
      {"a record deleted by another session",
       [&] { return c.set_value(w, stale, "city", "Bonn"); },
       97,
       {"record with id 3 in form 'customers'", "no longer exists"}},
      {"a record held by another session",
       [&] {
         // The second writer's uncommitted change holds record 2, so the first writer's change to
         // the same record is refused with code 99.
         raw_reply held = second->set_value(other, theirs, "city", "Kiel");
         if (held.code != 8) return held;
         return c.set_value(w, mine, "city", "Bonn");
       },
       99,
       {"record with id 2 in form 'customers'", "another session"}},
  });
}

// A limit names itself and its value.
TEST_F(ServerReasons, LimitsNameTheirValue) {
  int w = 0;
  std::unique_ptr<raw_client> writer = session("writer", writer_password, &w);
  raw_client &c = *writer;
  int customers = c.search(w, "customers", {});
  ASSERT_GT(customers, 0);
  // 1001 items is one more than the limit of 1000.
  std::vector<std::string> items(1001, "name=x");
  raw_reply search;
  std::vector<std::string> sort = {n(w), n(customers), "1001"};
  // The sort request is the application, the set, an item count of 1001, and then the 1001 items.
  sort.insert(sort.end(), 1001, "name:1");
  // 10001 blocks is one more than the block limit.
  std::vector<std::string> blocks(10001, "x");
  run_cases({
      {"a search of 1001 items",
       [&] {
         c.search(w, "customers", items, &search);
         return search;
       },
       102,
       {"limit: items of a search or sort: 1000"}},
      {"a sort of 1001 items", [&] { return c.call(85, sort, true); }, 102, {"limit: items of a search or sort: 1000"}},
      {"a request of 10001 blocks",
       [&] { return c.call(59, blocks); },
       102,
       {"limit: a request", "10000 blocks", "67108864 bytes"}},
  });

  // The server is restarted with small limits, and a new session is opened against it.
  restart([](server_config &cfg) {
    cfg.max_session_rows = 4;
    cfg.program_timeout_ms = 100;
    cfg.transaction_timeout_ms = 200;
  });
  int a = 0;
  std::unique_ptr<raw_client> admin = session("admin", admin_password, &a);
  raw_client &d = *admin;
  // This search already holds record id 1 toward the limit of 4. Searching all customers then
  // needs more ids than the limit allows, since the move reasons show 6 customers.
  int one = d.search(a, "customers", {"id=1"});
  ASSERT_GT(one, 0);
  run_cases({
      {"a search beyond the session's record ids",
       [&] {
         d.search(a, "customers", {}, &search);
         return search;
       },
       102,
       {"limit: record ids of one session's sets: 4"}},
      {"a program past its time",
       [&] {
         // The recursive query has no end of its own, so only the 100 ms program limit stops it.
         return program(d, a, one,
                        "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r)"
                        " SELECT count(*) FROM r",
                        "1");
       },
       102,
       {"limit: program time: 100 ms"}},
      {"a commit after the transaction's time",
       [&] {
         raw_reply set = d.set_value(a, one, "city", "Graz");
         if (set.code != 8) return set;
         // The wait is three times the 200 ms transaction limit, so the pending change has been
         // rolled back by the time the commit arrives.
         std::this_thread::sleep_for(std::chrono::milliseconds(600));
         return d.commit(a);
       },
       102,
       {"limit: transaction time: 200 ms", "rolled back"}},
  });
}

TEST_F(ServerReasons, HandshakeRefusalsSayWhy) {
  // With only one client slot, the last check can show a second client being turned away.
  restart([](server_config &cfg) { cfg.max_clients = 1; });
  raw_client first(port_);
  run_cases({
      {"a command before the handshake",
       [&] {
         // A command sent before any greeting is refused with code 92.
         return first.call(59, {"1", "1"});
       },
       92,
       {"handshake"}},
      {"another greeting", [&] { return first.call(211, {"5"}); }, 91, {"'5'"}},
      {"another version",
       [&] {
         // The greeting "4" is accepted, so the refusal that follows is about the version "210"
         // alone.
         first.call(211, {"4"});
         return first.call(265, {"210"});
       },
       91,
       {"'210'"}},
  });
  // The first client finishes its handshake and takes the only slot, so the late client is refused
  // at its greeting with code 90.
  ASSERT_TRUE(first.handshake());
  raw_client late(port_);
  expect_refusal(late.call(211, {"4"}), 90, {"every client slot is taken (1 in all)"});
}

}  // namespace
}  // namespace talvortest
