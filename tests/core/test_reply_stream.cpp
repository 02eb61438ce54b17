// The reply pipe stays in step whatever a reply holds: blocks an operation
// does not read are drained before the next command, and a block the reply
// did not announce is missing instead of waited for.
#include "core/ops_fixture.h"

namespace opstest {
namespace {

class ReplyStreamTest : public ConnectedTest {};

TEST_F(ReplyStreamTest, UnreadBlocksNeverReachTheNextOperation) {
  struct Case {
    const char *what;
    Reply answer;  // the reply to TalvorGetCurrentPosition
    int result, code;
  } cases[] = {
      {"refused reply with blocks", reply(43, texts({"6\nnext", "x"})), -1, talvor_err_unexpected_reply},
      {"extra blocks after the one read", ok({"4", "extra", "more"}), 5, talvor_ok},
      {"refused open list",
       [] {
         Reply r = reply(43, {T("a"), T("b\n"), end_marker()});
         r.count = -1;
         return r;
       }(),
       -1, talvor_err_unexpected_reply},
      {"open list answer",
       [] {
         Reply r = ok({"1", "tail"});
         r.blocks.push_back(end_marker());
         r.count = -1;
         return r;
       }(),
       2, talvor_ok},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    server().clear();
    int h = make_entry(1, 2, 3);
    server().push(c.answer);
    EXPECT_EQ(c.result, TalvorGetCurrentPosition(h));
    EXPECT_EQ(c.code, TalvorError());
    expect_only_probe_after(1);
    free_slot(h);
  }
}

TEST_F(ReplyStreamTest, MissingBlockWithMoreBehindIsDrained) {
  int h = make_entry(1, 2, 3, 7);
  // Delete reads two blocks; the first is missing, so it stops there.
  server().push(reply(8, {missing(), T("1\nz"), T("q")}));
  TalvorDeleteRecord(h);
  EXPECT_EQ(talvor_err_missing_block, TalvorError());
  EXPECT_EQ(7, ResultSet[h]->locked);
  expect_only_probe_after(1);
}

TEST_F(ReplyStreamTest, FewerBlocksThanNeededIsAMissingBlockNotAHang) {
  int h = make_entry(1, 2, 3);
  server().push(ok());
  EXPECT_EQ(-1, TalvorTotal(h));
  EXPECT_EQ(talvor_err_missing_block, TalvorError());
  expect_only_probe_after(1);
}

// Numbers from the server are read as a 32-bit atoi reads them on every
// platform: beyond int they saturate instead of wrapping round.
TEST_F(ReplyStreamTest, NumbersBeyondIntSaturate) {
  struct Case {
    const char *block;
    int result;
  } cases[] = {
      {"4294967297", 2147483647},
      {"-4294967297", -2147483647 - 1},
      {"  -12abc", -12},
      {"x", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.block);
    int h = make_entry(1, 2, 3);
    server().push(ok({c.block}));
    EXPECT_EQ(c.result, TalvorTotal(h));
    EXPECT_EQ(talvor_ok, TalvorError());
    free_slot(h);
  }
}

// Values larger than the relay's read-ahead buffer pass through it in
// pieces (or straight from the socket into the pipe): every byte arrives in
// order, at the sizes around the buffer's edge, and the stream stays in step.
TEST_F(ReplyStreamTest, LargeValuesArriveWholeAndInStep) {
  const size_t sizes[] = {65536 - 11, 65536 - 10, 65536 - 9, 65536, 3 * 65536 + 7, (1u << 20) + 3};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string value(size - 1, '\0');
    for (size_t i = 0; i < value.size(); ++i) value[i] = (char)('a' + (i * 7 + i / 251) % 26);
    int h = make_entry(1, 2, 3);
    server().clear();
    server().push(reply(57, {T("3"), T(std::to_string(size)), T(value)}));
    char field[] = "F";
    char *got = TalvorGetValue(h, field);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(talvor_ok, TalvorError());
    EXPECT_TRUE(strlen(got) == value.size() && memcmp(got, value.data(), value.size()) == 0);
    free(got);
    expect_only_probe_after(1);
    free_slot(h);
  }
}

// A long block that begins with the marker text ends an open list, as a
// short one does, however long it is (were it missed, the relay would wait
// for more blocks and the call would never return).
TEST_F(ReplyStreamTest, LongBlockStartingWithTheMarkerEndsAnOpenList) {
  int h = make_entry(1, 2, 3);
  server().clear();
  Reply r = ok({"5"});
  r.blocks.push_back(end_marker() + std::string(200000, 'm'));
  r.count = -1;
  server().push(r);
  EXPECT_EQ(5, TalvorTotal(h));
  EXPECT_EQ(talvor_ok, TalvorError());
  expect_only_probe_after(1);
  free_slot(h);
}

}  // namespace
}  // namespace opstest
