// Counting, moving, asking the current position and the lock state.
#include <string>
#include <vector>

#include "ops_fixture.h"

namespace opstest {
namespace {

class NavigationTest : public ConnectedTest {};

TEST_F(NavigationTest, Total) {
  // Each row pairs the server's reply with the count TalvorTotal should return and the error code
  // it should leave. For example, the "count" row replies 8 with block "17", and the call returns
  // 17 with talvor_ok.
  struct Row {
    const char *name;
    Reply answer;
    int result;
    int code;
  } rows[] = {
      {"count", ok({"17"}), 17, talvor_ok},
      {"server's own -1", ok({"-1"}), -1, talvor_ok},
      {"reply other than 8", reply(57), -1, talvor_err_unexpected_reply},
      {"count missing", reply(8, {missing()}), -1, talvor_err_missing_block},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Clearing per row keeps sent() to this row's single request and leaves no reply queued from
    // an earlier row.
    server().clear();
    int h = make_entry(7, 11, 3, 1, 4, 2);
    server().push(row.answer);
    EXPECT_EQ(row.result, TalvorTotal(h));
    EXPECT_EQ(row.code, TalvorError());
    std::vector<Request> r = sent();
    ASSERT_EQ(1u, r.size());
    // The count request is code 59 with two blocks: the entry's first two fields as text.
    expect_request(r[0], 59, 2, texts({"7", "11"}));
    // Counting changes no field of the entry, whatever the reply.
    EXPECT_EQ((std::vector<int>{7, 11, 3, 1, 4, 2}), entry_fields(h));
    free_slot(h);
  }
}

TEST_F(NavigationTest, SetCurrentPosition) {
  // Entry before each row: position 3, previous 2, locked 0.
  struct Row {
    const char *name;
    int position;
    std::vector<Reply> answers;
    int code;
    const char *sent_position;  // null: nothing sent
    // Expected entry fields after the call; entry_fields lists them as 7, 11, 3, locked, position,
    // previous.
    int position_after, previous_after, locked_after;
  } rows[] = {
      {"record 1 is 0 on the wire", 1, {ok({"1"})}, talvor_ok, "0", 1, 3, 1},
      {"record 5", 5, {ok({"0"})}, talvor_ok, "4", 5, 3, 0},
      {"beyond the last record is sent, server refuses",
       1000000,
       {reply(9)},
       talvor_err_unexpected_reply,
       "999999",
       3,
       3,
       0},
      {"lock state missing", 2, {reply(8, {missing()})}, talvor_err_missing_block, "1", 3, 3, 0},
      {"position 0", 0, {}, talvor_err_bad_position, nullptr, 3, 2, 0},
      {"negative position", -3, {}, talvor_err_bad_position, nullptr, 3, 2, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    // The fourth to sixth arguments set locked 0, position 3 and previous 2.
    int h = make_entry(7, 11, 3, 0, 3, 2);
    for (const Reply &r : row.answers) server().push(r);
    TalvorSetCurrentPosition(h, row.position);
    EXPECT_EQ(row.code, TalvorError());
    // Once a request is sent, previous takes the old position 3, even when the server refuses or
    // the lock block is missing. Position and locked change only on success. Rows sending nothing
    // keep previous at 2.
    EXPECT_EQ((std::vector<int>{7, 11, 3, row.locked_after, row.position_after, row.previous_after}), entry_fields(h));
    if (row.sent_position) {
      std::vector<Request> r = sent();
      ASSERT_EQ(1u, r.size());
      // The position travels one lower than given. For example, record 5 goes out as "4", and
      // 1000000 as "999999", unchecked against the record count.
      expect_request(r[0], 86, 3, texts({"7", "11", row.sent_position}));
    } else {
      expect_nothing_sent();
    }
    free_slot(h);
  }
}

TEST_F(NavigationTest, GetCurrentPositionAsksTheServer) {
  struct Row {
    const char *name;
    Reply answer;
    int result;
    int code;
  } rows[] = {
      {"0 on the wire is record 1", ok({"0"}), 1, talvor_ok},
      {"server's idea differs from the entry", ok({"6"}), 7, talvor_ok},
      {"reply other than 8", reply(43), -1, talvor_err_unexpected_reply},
      {"position missing", reply(8, {missing()}), -1, talvor_err_missing_block},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    server().clear();
    int h = make_entry(7, 11, 3, 0, 2, 1);
    server().push(row.answer);
    // The wire value plus one is returned. For example, "6" becomes 7, though the entry holds 2.
    EXPECT_EQ(row.result, TalvorGetCurrentPosition(h));
    EXPECT_EQ(row.code, TalvorError());
    std::vector<Request> r = sent();
    ASSERT_EQ(1u, r.size());
    // The position request is code 273 with the entry's first two fields.
    expect_request(r[0], 273, 2, texts({"7", "11"}));
    EXPECT_EQ((std::vector<int>{7, 11, 3, 0, 2, 1}), entry_fields(h)) << "the entry is not touched";
    free_slot(h);
  }
}

TEST_F(NavigationTest, LockedReadsTheEntryAndSendsNothing) {
  int h = make_entry(7, 11, 3, 1);
  struct Row {
    int handle;
    int result;
    int code;
  } rows[] = {{h, 1, talvor_ok},
              {1024, -1, talvor_err_bad_handle},
              {-1, -1, talvor_err_bad_handle},
              {h + 1, -1, talvor_err_empty_slot}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.handle);
    EXPECT_EQ(row.result, TalvorLocked(row.handle));
    EXPECT_EQ(row.code, TalvorError());
  }
  // TalvorLocked hands back whatever the field holds, even -1, with talvor_ok.
  ResultSet[h]->locked = -1;
  EXPECT_EQ(-1, TalvorLocked(h));
  EXPECT_EQ(talvor_ok, TalvorError());
  expect_nothing_sent();
}

}  // namespace
}  // namespace opstest
