// Field values and record editing.
#include <string>
#include <vector>

#include "ops_fixture.h"

namespace opstest {
namespace {

class ValuesTest : public ConnectedTest {};

// Each row scripts one answer to the value request, then checks the returned text, the error code,
// the one request sent, and that the entry's six numbers are unchanged by the call.
TEST_F(ValuesTest, GetValue) {
  struct Row {
    const char *name;
    Reply answer;
    std::string result;
    int code;
  } rows[] = {
      {"value", reply(57, texts({"1", "2", "hello"})), "hello", talvor_ok},
      {"ESC marks an absent value",
       reply(57, texts({"1", "2",
                        "\x1b"
                        "abc"})),
       "", talvor_ok},
      {"only the terminating zero", reply(57, texts({"1", "2", ""})), "", talvor_ok},
      {"value without terminating zero", reply(57, {T("1"), T("2"), "abc"}), "abc", talvor_ok},
      {"a number block missing, value kept", reply(57, {missing(), T("2"), T("v")}), "v", talvor_err_missing_block},
      {"second number block missing", reply(57, {T("1"), missing(), T("v")}), "v", talvor_err_missing_block},
      {"value missing", reply(57, {T("1"), T("2"), missing()}), "", talvor_err_missing_block},
      {"reply 8 instead of 57", reply(8), "", talvor_err_unexpected_reply},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared for each row so that queued answers and sent() hold only this row's traffic.
    server().clear();
    int h = make_entry(7, 11, 3, 1, 4, 2);
    server().push(row.answer);
    Text field("Price");
    char *value = TalvorGetValue(h, field.get());
    // Failing rows must still return a non-null text, so a caller can always hand the result to
    // free without checking it first.
    ASSERT_NE(nullptr, value);
    // A missing number block still lets the value through ("v") while TalvorError reports
    // talvor_err_missing_block; only a missing value block gives the empty text.
    EXPECT_EQ(row.result, std::string(value));
    free(value);
    EXPECT_EQ(row.code, TalvorError());
    std::vector<Request> r = sent();
    ASSERT_EQ(1u, r.size());
    // The request takes the entry's first two numbers (7, 11), then a literal "0" rather than the
    // entry's third number 3, then the field name: four blocks under code 56.
    expect_request(r[0], 56, 4, texts({"7", "11", "0", "Price"}));
    EXPECT_EQ((std::vector<int>{7, 11, 3, 1, 4, 2}), entry_fields(h));
    free_slot(h);
    expect_only_probe_after(1);
  }
}

TEST_F(ValuesTest, GetValueWorksAtEveryLevelAndReturnsANewTextEachTime) {
  int h = make_entry(7, 11, 3);
  Text field("Price");
  for (int level = 0; level <= 2; ++level) {
    SCOPED_TRACE(level);
    // Reading a value is allowed at every level, including 0.
    global_user_level = level;
    // Two answers are queued because each of the two calls below consumes one.
    server().push(reply(57, texts({"1", "2", "9.50"})));
    server().push(reply(57, texts({"1", "2", "9.50"})));
    char *a = TalvorGetValue(h, field.get());
    char *b = TalvorGetValue(h, field.get());
    EXPECT_EQ(talvor_ok, TalvorError());
    EXPECT_STREQ("9.50", a);
    EXPECT_STREQ("9.50", b);
    // Equal texts at different addresses show that each call makes a fresh copy the caller owns.
    EXPECT_NE(a, b);
    free(a);
    free(b);
  }
  // Empty texts of failures are new allocations too.
  char *a = TalvorGetValue(1024, field.get());
  char *b = TalvorGetValue(1024, field.get());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_STREQ("", a);
  EXPECT_EQ(talvor_err_bad_handle, TalvorError());
  free(a);
  free(b);
}

// Each row checks that the value is trimmed inside the caller's own buffer and that the trimmed
// text goes out in request 48, followed by request 58.
TEST_F(ValuesTest, SetValueTrimsInPlaceThenSendsAndFollowsUp) {
  struct Row {
    const char *name;
    const char *value;  // null: a null value
    std::string sent_value;
    std::string caller_text_after;
  } rows[] = {
      {"blanks around", "  abc  ", "abc", "abc"},
      {"leading line feed and carriage return", "\n\r x y ", "x y", "x y"},
      {"plain", "abc", "abc", "abc"},
      {"empty", "", "", ""},
      {"null", nullptr, "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    int h = make_entry(7, 11, 3);
    // One answer for the set request and one for its follow-up.
    server().push(ok());
    server().push(ok());
    // The value Text is built even for the null row; it is simply not passed on.
    Text field("Name"), value(row.value ? row.value : "");
    TalvorSetValue(h, field.get(), row.value ? value.get() : nullptr);
    EXPECT_EQ(talvor_ok, TalvorError());
    if (row.value) {
      // Trimming writes into the caller's buffer, so "  abc  " reads "abc" after the call.
      EXPECT_EQ(row.caller_text_after, std::string(value.get()));
    }
    std::vector<Request> r = sent();
    ASSERT_EQ(2u, r.size());
    // Request 48 is an open list: a leading "1", the entry's first two numbers, the field and the
    // trimmed value, closed by the end marker, so its block count is given as -1.
    std::vector<std::string> blocks = texts({"1", "7", "11", "Name", row.sent_value});
    blocks.push_back(end_marker());
    expect_request(r[0], 48, -1, blocks);
    // The follow-up carries only the entry's first number.
    expect_request(r[1], 58, 1, texts({"7"}));
    free_slot(h);
  }
}

// Level 1 is the lowest level that may set a value. A refused set stops before the follow-up,
// while a refused follow-up still leaves both requests sent.
TEST_F(ValuesTest, SetValueFailures) {
  struct Row {
    const char *name;
    int level;
    std::vector<Reply> answers;
    int code;
    std::vector<int> sent_codes;
  } rows[] = {
      {"level 1 is enough", 1, {ok(), ok()}, talvor_ok, {48, 58}},
      {"level 0 refused", 0, {}, talvor_err_user_level, {}},
      {"set refused: no follow-up", 2, {reply(9)}, talvor_err_unexpected_reply, {48}},
      {"follow-up refused", 2, {ok(), reply(9)}, talvor_err_unexpected_reply, {48, 58}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    global_user_level = row.level;
    int h = make_entry(7, 11, 3);
    // The level-0 row queues nothing, because no request may be sent.
    for (const Reply &r : row.answers) server().push(r);
    Text field("Name"), value("  v  ");
    TalvorSetValue(h, field.get(), value.get());
    EXPECT_EQ(row.code, TalvorError());
    EXPECT_EQ(row.sent_codes, codes_of(sent()));
    if (row.code == talvor_err_user_level) {
      // This also shows that the level check comes before trimming.
      EXPECT_STREQ("  v  ", value.get()) << "a refused call leaves the text alone";
    }
    expect_only_probe_after(row.sent_codes.size());
    free_slot(h);
  }
}

// The field and the value travel in an open list that a text equal to the
// END_OF_LIST marker would end early: refused with nothing sent, and the next
// call finds the streams in step.
TEST_F(ValuesTest, SetValueRefusesTheEndOfListMarker) {
  // Kept as a std::string so that the trimmed row can pad it with blanks.
  const std::string marker = "0?432984_|_END_OF_LIST";
  struct Row {
    const char *name;
    std::string field, value;
  } rows[] = {
      {"marker as value", "Name", marker},
      {"marker as value once trimmed", "Name", "  " + marker + " "},
      {"marker as field", marker, "v"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    int h = make_entry(7, 11, 3);
    Text field(row.field.c_str()), value(row.value.c_str());
    TalvorSetValue(h, field.get(), value.get());
    EXPECT_EQ(talvor_err_unsendable_text, TalvorError());
    expect_nothing_sent();
    server().clear();
    server().push(ok());
    server().push(ok());
    Text plain_field("Name"), plain_value("v");
    TalvorSetValue(h, plain_field.get(), plain_value.get());
    EXPECT_EQ(talvor_ok, TalvorError());
    // Exactly 48 and 58 on the same handle shows that the refused call left no answer or request
    // behind.
    EXPECT_EQ((std::vector<int>{48, 58}), codes_of(sent()));
    free_slot(h);
  }
}

class EditingTest : public ConnectedTest {};

// Creating a record needs level 1, removing one is allowed at any level, and deleting one needs
// level 2.
TEST_F(EditingTest, UserLevelsDecideWhatIsSent) {
  enum Op { create, remove, del };
  struct Row {
    int level;
    Op op;
    bool sent;
  } rows[] = {
      {0, create, false}, {0, remove, true}, {0, del, false},  //
      {1, create, true},  {1, remove, true}, {1, del, false},  //
      {2, create, true},  {2, remove, true}, {2, del, true},
  };
  // Indexed by Op: create 272, remove 78, delete 40.
  const int command[] = {272, 78, 40};
  for (const Row &row : rows) {
    SCOPED_TRACE("level " + std::to_string(row.level) + " command " + std::to_string(command[row.op]));
    server().clear();
    global_user_level = row.level;
    int h = make_entry(7, 11, 3);
    if (row.sent) {
      // Delete reads two number blocks from its answer; the other commands accept a plain ok.
      server().push(row.op == del ? ok({"0", "0"}) : ok());
      if (row.op == create) server().push(ok());  // the follow-up
    }
    if (row.op == create) TalvorCreateNewRecord(h);
    if (row.op == remove) TalvorRemoveRecord(h);
    if (row.op == del) TalvorDeleteRecord(h);
    if (row.sent) {
      EXPECT_EQ(talvor_ok, TalvorError());
      std::vector<Request> r = sent();
      ASSERT_FALSE(r.empty());
      // Only the first request's code is checked here; the tests below check the full contents.
      EXPECT_EQ(command[row.op], r[0].code);
    } else {
      EXPECT_EQ(talvor_err_user_level, TalvorError());
      expect_nothing_sent();
    }
    free_slot(h);
  }
}

// Request 272 carries the entry's first three numbers; only an accepted create is followed by 58
// with the first number.
TEST_F(EditingTest, CreateNewRecord) {
  struct Row {
    const char *name;
    std::vector<Reply> answers;
    int code;
    std::vector<int> sent_codes;
  } rows[] = {
      {"created and followed up", {ok(), ok()}, talvor_ok, {272, 58}},
      {"refused: no follow-up", {reply(9)}, talvor_err_unexpected_reply, {272}},
      {"follow-up refused", {ok(), reply(43)}, talvor_err_unexpected_reply, {272, 58}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    int h = make_entry(7, 11, 3, 1, 4, 2);
    for (const Reply &r : row.answers) server().push(r);
    TalvorCreateNewRecord(h);
    EXPECT_EQ(row.code, TalvorError());
    std::vector<Request> r = sent();
    // Every row sends at least 272, so r[0] below exists.
    ASSERT_EQ(row.sent_codes, codes_of(r));
    expect_request(r[0], 272, 3, texts({"7", "11", "3"}));
    if (r.size() > 1) expect_request(r[1], 58, 1, texts({"7"}));
    EXPECT_EQ((std::vector<int>{7, 11, 3, 1, 4, 2}), entry_fields(h));
    free_slot(h);
  }
}

// Request 78 carries the entry's first two numbers, and the entry stays unchanged whether or not
// the server accepts.
TEST_F(EditingTest, RemoveRecord) {
  struct Row {
    const char *name;
    Reply answer;
    int code;
  } rows[] = {{"removed", ok(), talvor_ok}, {"refused", reply(9), talvor_err_unexpected_reply}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    int h = make_entry(7, 11, 3, 1, 4, 2);
    server().push(row.answer);
    TalvorRemoveRecord(h);
    EXPECT_EQ(row.code, TalvorError());
    std::vector<Request> r = sent();
    ASSERT_EQ(1u, r.size());
    expect_request(r[0], 78, 2, texts({"7", "11"}));
    EXPECT_EQ((std::vector<int>{7, 11, 3, 1, 4, 2}), entry_fields(h));
    free_slot(h);
  }
}

// The second number block of the answer replaces the entry's fourth number, which TalvorLocked
// reads back.
TEST_F(EditingTest, DeleteRecordStoresTheLockState) {
  struct Row {
    const char *name;
    Reply answer;
    int code;
    int locked_after;
  } rows[] = {
      {"deleted, next record locked", ok({"0", "1"}), talvor_ok, 1},
      {"deleted, next record free", ok({"0", "0"}), talvor_ok, 0},
      {"lock state missing", reply(8, {T("0"), missing()}), talvor_err_missing_block, 5},
      {"number block missing", reply(8, {missing()}), talvor_err_missing_block, 5},
      {"refused", reply(9), talvor_err_unexpected_reply, 5},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    // The fourth number starts at 5 so that any failure, which leaves it untouched, shows as 5
    // rather than as a real lock state 0 or 1.
    int h = make_entry(7, 11, 3, 5, 4, 2);
    server().push(row.answer);
    TalvorDeleteRecord(h);
    EXPECT_EQ(row.code, TalvorError());
    std::vector<Request> r = sent();
    ASSERT_EQ(1u, r.size());
    expect_request(r[0], 40, 2, texts({"7", "11"}));
    // For example, ok({"0", "1"}) turns 7, 11, 3, 5, 4, 2 into 7, 11, 3, 1, 4, 2.
    EXPECT_EQ((std::vector<int>{7, 11, 3, row.locked_after, 4, 2}), entry_fields(h));
    EXPECT_EQ(row.locked_after, TalvorLocked(h));
    free_slot(h);
  }
}

}  // namespace
}  // namespace opstest
