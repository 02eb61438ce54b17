// Search, login scrambling and close against the scriptable server.
#include <string>
#include <vector>

#include "protocol.h"
#include "ops_fixture.h"

namespace opstest {
namespace {

// The standard answers of a search that succeeds: application 7, user
// level 1, form 3, set 11, lock state 1.
Reply open_ok() { return reply(43, texts({"7"})); }
// The second block is the user level the client copies into global_user_level; rows elsewhere pass
// "0" to show that level 0 is stored as given.
Reply login_ok(const std::string &level = "1") { return ok({"welcome", level}); }
Reply form_ok() { return reply(43, texts({"3"})); }
Reply set_ok() { return reply(43, texts({"11"})); }
Reply bind_ok() { return ok(); }
Reply search_ok() { return ok({"250", "1"}); }

// One reply per command, in the order the search sends them: open, login, form lookup, set
// allocation, bind, search. A row that drops or swaps one puts every later reply against the wrong
// command.
std::vector<Reply> standard_replies() { return {open_ok(), login_ok(), form_ok(), set_ok(), bind_ok(), search_ok()}; }

// Passwords and the bytes the client sends for them, written out: a change
// of the key or of the way it is applied must show here, not be recomputed
// along with it. The 18-byte one takes the key from its start again.
const std::string secret = "secret";
const std::string secret_scrambled = "\x29\x76\xa4\x5c\xf4\x1f";
const std::string eighteen = "abcdefghijklmnopqr";
const std::string eighteen_scrambled =
    "\x3b\x71\xa4\x4a\xf4\x0d\x5a\x8c\x61\x15\xd9\x2a\xb4\x72\xca\x10\x82"  // key bytes 0..16
    "\x28";                                                                 // key byte 0 again

// Builds the blocks command 54 must carry: eight fixed texts, one text per search item in order,
// then the end marker that closes the open list. An empty item list therefore still gives nine
// blocks.
std::vector<std::string> search_blocks(const std::vector<std::string> &items, const char *form_id = "3",
                                       const char *set_id = "11") {
  // The first three are application 7, form 3 and set 11 from the standard answers, with the form
  // before the set, while command 47 carries the set before the form. "5" and "6" are the two
  // numbers search() passes to TalvorSearch.
  std::vector<std::string> blocks = texts({"7", form_id, set_id, "5", "6", "0", "-1", "0"});
  for (const std::string &item : items) blocks.push_back(T(item));
  blocks.push_back(end_marker());
  return blocks;
}

class SearchTest : public ConnectedTest {
 protected:
  void push_all(const std::vector<Reply> &replies) {
    for (const Reply &r : replies) server().push(r);
  }
  // Returns the handle TalvorSearch gives, or -1. A null argument reaches it as a null pointer
  // rather than an empty text, so rows can tell the two apart. The Text copies live until the call
  // returns.
  int search(const char *search_text, const char *user = "ann", const char *password = "secret") {
    Text app("Orders"), form("Main"), st(search_text ? search_text : ""), u(user ? user : ""),
        pw(password ? password : "");
    return TalvorSearch(app.get(), form.get(), 5, 6, search_text ? st.get() : nullptr, user ? u.get() : nullptr,
                        password ? pw.get() : nullptr);
  }
};

TEST_F(SearchTest, SendsTheSixCommandsAndStoresTheEntryInTheLowestEmptySlot) {
  // Slot 0 is taken first, so the search must skip it and land in slot 1, the lowest empty one.
  int taken = make_entry(1, 1, 1);
  ASSERT_EQ(0, taken);
  push_all(standard_replies());

  int h = search("name=abc");

  EXPECT_EQ(1, h);
  EXPECT_EQ(talvor_ok, TalvorError());
  std::vector<Request> r = sent();
  ASSERT_EQ(6u, r.size());
  expect_request(r[0], 3, 2, texts({"Orders", "0"}));
  // The login carries the application number from the open reply, the user and the scrambled
  // password, never the plain one.
  expect_request(r[1], 167, 3, texts({"7", "ann", secret_scrambled}));
  expect_request(r[2], 75, 2, texts({"7", "Main"}));
  expect_request(r[3], 109, 1, texts({"7"}));
  expect_request(r[4], 47, 3, texts({"7", "11", "3"}));
  expect_request(r[5], 54, -1, search_blocks({"name=abc"}));
  // The fields are application, set, form, lock state, position and previous position. Here 7
  // comes from the open, 11 from the set allocation, 3 from the form lookup and 1 from the second
  // block of the search reply, with position and previous position both 1.
  EXPECT_EQ((std::vector<int>{7, 11, 3, 1, 1, 1}), entry_fields(h));
  // This is the "1" taken from the second block of the login reply.
  EXPECT_EQ(1, global_user_level);
}

// Each row is a text as passed and the items command 54 must carry. The rows fix the edge cases
// one by one: a leading, doubled or trailing %, and a backslash before %, which stays in the item
// with it. A change to the cutting shows in one of them.
TEST_F(SearchTest, SearchTextIsCutIntoItems) {
  struct Row {
    const char *text;
    std::vector<std::string> items;
  } rows[] = {
      {"", {}},
      {"%", {}},
      {"name=abc", {"name=abc"}},
      {"%a%b", {"a", "b"}},
      {"a%b", {"a", "b"}},
      {"x\\%y%z", {"x\\%y", "z"}},
      {"a%%b", {"a", "%b"}},
      {"%%a", {"", "a"}},
      {"a%b%", {"a", "b", ""}},
      {"a%%", {"a", "%"}},
      {"\\%%a", {"\\%", "a"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string("search text [") + row.text + "]");
    // Clearing between rows keeps sent() to this row's requests only.
    server().clear();
    push_all(standard_replies());
    int h = search(row.text);
    ASSERT_EQ(0, h);
    std::vector<Request> r = sent();
    ASSERT_EQ(6u, r.size());
    expect_request(r[5], 54, -1, search_blocks(row.items));
    // Freeing the slot gives every row slot 0 again, which the ASSERT_EQ above relies on.
    free_slot(h);
  }
}

TEST_F(SearchTest, EveryItemOfASearchWithMoreThan1024ItemsIsSent) {
  std::string text;
  std::vector<std::string> items;
  // Builds f0%f1%...%f1499, 1500 items with no leading %, so any cap on the item count would drop
  // the tail.
  for (int i = 0; i < 1500; ++i) {
    items.push_back("f" + std::to_string(i));
    text += (i ? "%" : "") + items.back();
  }
  push_all(standard_replies());
  ASSERT_EQ(0, search(text.c_str()));
  std::vector<Request> r = sent();
  ASSERT_EQ(6u, r.size());
  expect_request(r[5], 54, -1, search_blocks(items));
}

// An item equal to the END_OF_LIST marker would end the search's open list
// early, and the server would take the items after it for a command of their
// own: such a search is refused before anything is sent.
TEST_F(SearchTest, AnItemEqualToTheEndOfListMarkerIsRefusedBeforeAnythingIsSent) {
  const std::string marker = "0?432984_|_END_OF_LIST";
  const std::string injected = std::string(26, '7');
  // The three texts are the marker alone, the marker as a later item, and the marker followed by
  // one more item. All three are refused with talvor_err_unsendable_text, no slot is taken and no
  // request is sent, not even the open.
  for (const std::string &text : {marker, "a%" + marker, "a%" + marker + "%" + injected}) {
    SCOPED_TRACE(text);
    server().clear();
    EXPECT_EQ(-1, search(text.c_str()));
    EXPECT_EQ(talvor_err_unsendable_text, TalvorError());
    EXPECT_EQ(0, used_slots());
    expect_nothing_sent();
  }
  // A text that only contains the marker inside an item is an ordinary item.
  server().clear();
  push_all(standard_replies());
  // The marker with a character before it is not equal to the marker, so it goes out as one
  // ordinary item.
  int h = search(("x" + marker).c_str());
  ASSERT_EQ(0, h);
  std::vector<Request> r = sent();
  ASSERT_EQ(6u, r.size());
  expect_request(r[5], 54, -1, search_blocks({"x" + marker}));
  free_slot(h);
}

TEST_F(SearchTest, NullSearchTextEndsWithCodeZeroAndSendsNothing) {
  // A nonzero code is planted first. The call ends with -1 yet clears the code to talvor_ok, so a
  // stale code from an earlier call does not survive.
  global_error = 9;
  EXPECT_EQ(-1, search(nullptr));
  EXPECT_EQ(talvor_ok, TalvorError());
  EXPECT_EQ(0, used_slots());
  expect_nothing_sent();
}

TEST_F(SearchTest, LoginBlocks) {
  struct Row {
    const char *name;
    const char *user;
    const char *password;
    std::string user_block;
    std::string password_block;
  } rows[] = {
      {"user and password", "ann", secret.c_str(), "ann", secret_scrambled},
      {"18-byte password", "ann", eighteen.c_str(), "ann", eighteen_scrambled},
      {"empty password", "ann", "", "ann", ""},
      {"null password", "ann", nullptr, "", ""},
      {"null user", nullptr, "secret", "", ""},
  };
  // A null user or a null password sends both the user and password blocks empty, while an empty
  // password sends the user with an empty password block. In every row the login is still sent and
  // the search still returns slot 0.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    push_all(standard_replies());
    int h = search("a", row.user, row.password);
    ASSERT_EQ(0, h);
    std::vector<Request> r = sent();
    ASSERT_GE(r.size(), 2u);
    expect_request(r[1], 167, 3, texts({"7", row.user_block, row.password_block}));
    free_slot(h);
  }
  // The server undoes it with the shared key.
  std::string back = eighteen_scrambled;
  // Scrambling the scrambled bytes in place once more gives the plain password back, so one
  // routine serves both directions.
  talvor_scramble_bytes((unsigned char *)&back[0], back.size());
  EXPECT_EQ(eighteen, back);
}

TEST_F(SearchTest, MyCryptReturnsANewScrambledCopy) {
  Text pw(eighteen);
  // Each call returns its own buffer, released with free, scrambled from the input, and the input
  // is left unchanged. A null input gives null.
  char *a = MyCrypt(pw.get());
  char *b = MyCrypt(pw.get());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(eighteen, pw.get()) << "the input is left alone";
  EXPECT_EQ(eighteen_scrambled, std::string(a));
  free(a);
  free(b);
  EXPECT_EQ(nullptr, MyCrypt(nullptr));
}

// Each row lists the replies queued and the commands that must have gone out. The failing step's
// command is the last one sent, nothing follows it, no slot is taken and -1 is returned. The open
// rows answering 123 or another code still end with code talvor_ok.
TEST_F(SearchTest, FailuresEndTheSearchAtTheirStep) {
  struct Row {
    const char *name;
    std::vector<Reply> replies;
    int code;
    std::vector<int> sent_codes;
  } rows[] = {
      {"open answers a negative number", {reply(43, texts({"-4"}))}, talvor_err_open_application, {3}},
      {"open answers without its block", {reply(43, {missing()})}, talvor_err_missing_block, {3}},
      {"open answers 123 with a block", {reply(123, texts({"closed\nfor now"}))}, talvor_ok, {3}},
      {"open answers 123 without blocks", {reply(123)}, talvor_ok, {3}},
      {"open answers another code", {reply(99)}, talvor_ok, {3}},
      {"login refused", {open_ok(), reply(12)}, talvor_err_login, {3, 167}},
      {"form lookup answers another code",
       {open_ok(), login_ok(), reply(44)},
       talvor_err_unexpected_reply,
       {3, 167, 75}},
      {"form lookup without its block",
       {open_ok(), login_ok(), reply(43, {missing()})},
       talvor_err_missing_block,
       {3, 167, 75}},
      {"no such form", {open_ok(), login_ok(), reply(43, texts({"-1"}))}, talvor_err_no_such_form, {3, 167, 75}},
      {"set allocation refused",
       {open_ok(), login_ok(), form_ok(), reply(8)},
       talvor_err_unexpected_reply,
       {3, 167, 75, 109}},
      {"bind refused",
       {open_ok(), login_ok(), form_ok(), set_ok(), reply(43)},
       talvor_err_unexpected_reply,
       {3, 167, 75, 109, 47}},
      {"search refused",
       {open_ok(), login_ok(), form_ok(), set_ok(), bind_ok(), reply(9)},
       talvor_err_unexpected_reply,
       {3, 167, 75, 109, 47, 54}},
      {"search reply without its first block",
       {open_ok(), login_ok(), form_ok(), set_ok(), bind_ok(), reply(8, {missing()})},
       talvor_err_missing_block,
       {3, 167, 75, 109, 47, 54}},
      {"search reply without the lock state",
       {open_ok(), login_ok(), form_ok(), set_ok(), bind_ok(), reply(8, {T("250"), missing()})},
       talvor_err_missing_block,
       {3, 167, 75, 109, 47, 54}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    // Planted so the check below can tell whether a login reply set the level.
    global_user_level = 2;
    push_all(row.replies);
    EXPECT_EQ(-1, search("a"));
    EXPECT_EQ(row.code, TalvorError());
    EXPECT_EQ(row.sent_codes, codes_of(sent()));
    EXPECT_EQ(0, used_slots());
    // The level stays 2 when the login was refused or never sent (fewer than two commands). In
    // every other row the login succeeded and set it to 1.
    EXPECT_EQ(row.code == talvor_err_login || row.sent_codes.size() < 2 ? 2 : 1, global_user_level)
        << "a successful login sets the level even when a later step fails";
    expect_only_probe_after(row.sent_codes.size());
  }
}

// Each row bends one answer in a way the search accepts: it still returns slot 0 with code
// talvor_ok and sends all six commands. level_after and entry show what the bent answer left
// behind.
TEST_F(SearchTest, ToleratedAnswers) {
  struct Row {
    const char *name;
    std::vector<Reply> replies;
    int level_after;
    std::vector<int> entry;  // application, set, form, locked, position, previous
    std::string bind_set;    // the set number that command 47 carries
  } rows[] = {
      {"open answers 144 with a second block, which is dropped",
       {reply(144, texts({"7", "dropped\nblock"})), login_ok(), form_ok(), set_ok(), bind_ok(), search_ok()},
       1,
       {7, 11, 3, 1, 1, 1},
       "11"},
      {"open announces a second block that is missing",
       {reply(43, {T("7"), missing()}), login_ok(), form_ok(), set_ok(), bind_ok(), search_ok()},
       1,
       {7, 11, 3, 1, 1, 1},
       "11"},
      {"login reply without blocks keeps the level",
       {open_ok(), reply(8, {missing()}), form_ok(), set_ok(), bind_ok(), search_ok()},
       2,
       {7, 11, 3, 1, 1, 1},
       "11"},
      {"login reply without the level keeps the level",
       {open_ok(), reply(8, {T("welcome"), missing()}), form_ok(), set_ok(), bind_ok(), search_ok()},
       2,
       {7, 11, 3, 1, 1, 1},
       "11"},
      {"login reports level 0",
       {open_ok(), login_ok("0"), form_ok(), set_ok(), bind_ok(), search_ok()},
       0,
       {7, 11, 3, 1, 1, 1},
       "11"},
      {"form -2 is a form",
       {open_ok(), login_ok(), reply(43, texts({"-2"})), set_ok(), bind_ok(), search_ok()},
       1,
       {7, 11, -2, 1, 1, 1},
       "11"},
      {"set allocation without its block goes on with set -1",
       {open_ok(), login_ok(), form_ok(), reply(43, {missing()}), bind_ok(), search_ok()},
       1,
       {7, -1, 3, 1, 1, 1},
       "-1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    // Planted so that a login reply without the level shows as 2 kept, while "0" shows as stored.
    global_user_level = 2;
    push_all(row.replies);
    int h = search("a");
    ASSERT_EQ(0, h);
    EXPECT_EQ(talvor_ok, TalvorError());
    EXPECT_EQ(row.level_after, global_user_level);
    EXPECT_EQ(row.entry, entry_fields(h));
    std::vector<Request> r = sent();
    ASSERT_EQ(6u, r.size());
    // Block 1 of command 47 is the set number. When the set allocation reply lacks its block, the
    // search goes on with -1 and binds that.
    EXPECT_EQ(T(row.bind_set), r[4].blocks.at(1));
    free_slot(h);
    expect_only_probe_after(6);
  }
}

// The server ran the search and made a set that no handle can reach: it is
// closed there again, and the search still ends with 5 whatever the close
// answers.
TEST_F(SearchTest, FullTableGivesCode5AndClosesTheSetTheServerMade) {
  struct Row {
    const char *name;
    Reply close_answer;
  } rows[] = {
      {"close accepted", ok()},
      {"close refused", reply(97)},
      {"close answered with a missing block", reply(8, {missing()})},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    free_all_slots();
    server().clear();
    // Every slot is filled before the search, so it runs on the server and only then finds no slot
    // for the result.
    for (int i = 0; i < result_set_slots; ++i) make_entry(1, i, 1);
    push_all(standard_replies());
    server().push(row.close_answer);
    EXPECT_EQ(-1, search("a"));
    EXPECT_EQ(talvor_err_table_full, TalvorError());
    std::vector<Request> r = sent();
    ASSERT_EQ((std::vector<int>{3, 167, 75, 109, 47, 54, 299}), codes_of(r));
    // The close names the application and the set 11 the server just made; its other three blocks
    // match those TalvorClose sends.
    expect_request(r[6], 299, 5, texts({"7", "11", "1", "-1", ""}));
    // No entry was overwritten: the table is exactly as full as before.
    EXPECT_EQ(result_set_slots, used_slots());
    free_slot(0);
    expect_only_probe_after(7);
  }
}

TEST_F(SearchTest, ClosedHandleIsReusedBySearch) {
  push_all(standard_replies());
  ASSERT_EQ(0, search("a"));
  server().push(ok({"0"}));  // the move back
  server().push(ok());       // 299
  // A search's entry has previous position 1, so the close sends a move back, answered "0", before
  // command 299. Both replies are queued above.
  TalvorClose(0);
  ASSERT_EQ(talvor_ok, TalvorError());
  // The closed slot is empty again, so the next search takes slot 0 once more.
  EXPECT_EQ(nullptr, ResultSet[0]);
  push_all(standard_replies());
  EXPECT_EQ(0, search("b"));
}

class CloseTest : public ConnectedTest {};

// The move sends the previous position minus one, so 1 gives "0" and 3 gives "2". Without a
// previous position no move is sent. A failed move leaves its code, but the close still runs and
// frees the slot; a refused close keeps the slot.
TEST_F(CloseTest, MovesBackThenDropsTheSet) {
  struct Row {
    const char *name;
    int previous_position;
    std::vector<Reply> replies;
    int code;
    bool slot_freed;
    std::vector<int> sent_codes;
    std::string move_block;  // position sent by 86
  } rows[] = {
      {"fresh set moves to record 1 first", 1, {ok({"0"}), ok()}, talvor_ok, true, {86, 299}, "0"},
      {"moves back to record 3", 3, {ok({"0"}), ok()}, talvor_ok, true, {86, 299}, "2"},
      {"without a previous position no move", 0, {ok()}, talvor_ok, true, {299}, ""},
      {"close refused keeps the set", 1, {ok({"0"}), reply(9)}, talvor_err_unexpected_reply, false, {86, 299}, "0"},
      {"failed move stays reported, close goes on",
       2,
       {reply(9), ok()},
       talvor_err_unexpected_reply,
       true,
       {86, 299},
       "1"},
      {"move without its block stays reported",
       2,
       {reply(8, {missing()}), ok()},
       talvor_err_missing_block,
       true,
       {86, 299},
       "1"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    // The entry has application 7, set 11, form 3, is unlocked, has position 4, and takes its
    // previous position from the row.
    int h = make_entry(7, 11, 3, 0, 4, row.previous_position);
    for (const Reply &r : row.replies) server().push(r);
    TalvorClose(h);
    EXPECT_EQ(row.code, TalvorError());
    EXPECT_EQ(row.slot_freed, ResultSet[h] == nullptr);
    std::vector<Request> r = sent();
    ASSERT_EQ(row.sent_codes, codes_of(r));
    if (row.sent_codes[0] == 86) expect_request(r[0], 86, 3, texts({"7", "11", row.move_block}));
    // Command 299 is sent in every row, after the move when there is one.
    expect_request(r.back(), 299, 5, texts({"7", "11", "1", "-1", ""}));
    free_slot(h);
  }
}

TEST_F(CloseTest, RefusedHandlesSendNothing) {
  int h = make_entry(7, 11, 3);
  server().push(ok({"0"}));
  server().push(ok());
  TalvorClose(h);
  ASSERT_EQ(talvor_ok, TalvorError());
  // Clearing here means only the refused calls below are checked to send nothing.
  server().clear();

  struct Row {
    int handle;
    int code;
  } rows[] = {{h, talvor_err_empty_slot},
              {1024, talvor_err_bad_handle},
              {-1, talvor_err_bad_handle},
              {5, talvor_err_empty_slot}};
  // The closed handle and slot 5 are in range but empty, giving talvor_err_empty_slot; 1024 and -1
  // give talvor_err_bad_handle.
  for (const Row &row : rows) {
    SCOPED_TRACE(row.handle);
    TalvorClose(row.handle);
    EXPECT_EQ(row.code, TalvorError());
  }
  expect_nothing_sent();
}

}  // namespace
}  // namespace opstest
