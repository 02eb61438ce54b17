// The server's set id pool and the row accounts of open sets, on their own.
#include <gtest/gtest.h>
#include <limits.h>

#include <atomic>
#include <set>

#include "row_list.h"
#include "set_ids.h"

namespace {

// Ids are handed out counting up from 1, and an id given back is not handed out again before the
// count wraps, so a stale id cannot name a newer set.
TEST(SetIdPool, IdsAreNotReusedUntilTheCountGoesRound) {
  set_id_pool pool;
  int a = pool.take(), b = pool.take();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  pool.give_back(a);
  EXPECT_EQ(pool.take(), 3);  // a closed set's id stays unused
}

// The constructor's argument sets where the count starts; after INT_MAX it wraps to 1, skipping 0.
TEST(SetIdPool, TheCountGoesRoundAtTheEndOfTheRange) {
  set_id_pool pool(INT_MAX - 1);
  EXPECT_EQ(pool.take(), INT_MAX - 1);
  EXPECT_EQ(pool.take(), INT_MAX);
  EXPECT_EQ(pool.take(), 1);
}

TEST(SetIdPool, GoingRoundSkipsTheIdsOfOpenSets) {
  // Here the count runs from 1 to 5; on wrapping, take skips ids still open and returns 0 when
  // none is free.
  set_id_pool pool(1, 5);
  for (int id = 1; id <= 5; ++id) ASSERT_EQ(pool.take(), id);
  pool.give_back(2);
  pool.give_back(4);
  EXPECT_EQ(pool.take(), 2);
  EXPECT_EQ(pool.take(), 4);
  EXPECT_EQ(pool.take(), 0);  // every id names an open set
  pool.give_back(3);
  EXPECT_EQ(pool.take(), 3);
}

class RowAccounts : public ::testing::Test {
 protected:
  // Stands for the server-wide total that every account attached in a test adds to.
  std::atomic<size_t> server_held{0};
};

TEST_F(RowAccounts, ListsTakeTheirRoomAndGiveItBack) {
  row_account session;
  // The server bound is 1000 and this session's bound is 100.
  session.attach(&server_held, 1000, 100);
  {
    row_list list(&session);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.push_back(i)) << i;
    EXPECT_FALSE(list.push_back(100));  // the session's bound, exactly
    EXPECT_EQ(list.size(), 100u);
    EXPECT_EQ(session.held(), 100u);
    EXPECT_EQ(server_held.load(), 100u);
    list.erase(0);
    // Room is counted by capacity, not size: erase alone keeps 100 held, and fit trims it to 99.
    list.fit();
    EXPECT_EQ(session.held(), 99u);
    EXPECT_TRUE(list.push_back(7));
  }
  EXPECT_EQ(session.held(), 0u);
  EXPECT_EQ(server_held.load(), 0u);
}

TEST_F(RowAccounts, TheServersBoundHoldsAcrossSessions) {
  row_account one, two;
  one.attach(&server_held, 150, 100);
  two.attach(&server_held, 150, 100);
  row_list a(&one), b(&two);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.push_back(i));
  int taken = 0;
  while (taken < 100 && b.push_back(taken)) ++taken;
  // a holds 100 of the server's 150, so b stops at 50 although its own bound is 100.
  EXPECT_EQ(taken, 50);
  EXPECT_EQ(server_held.load(), 150u);
  a.release();
  EXPECT_TRUE(b.push_back(1));
  EXPECT_EQ(one.held(), 0u);
}

TEST_F(RowAccounts, AListGrowsByHalfAndFitsWhenDone) {
  row_account session;
  session.attach(&server_held, 1u << 30, 1u << 30);
  row_list list(&session);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(list.push_back(i));
  // Held room is the list's capacity, which grows by half, so it lies between 1000 and 1500 here.
  EXPECT_GE(session.held(), 1000u);
  EXPECT_LE(session.held(), 1500u);
  list.fit();
  EXPECT_EQ(session.held(), 1000u);
  // A replacement of no more ids keeps the room.
  list.replace(std::vector<int64_t>{3, 2, 1});
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], 3);
  EXPECT_EQ(session.held(), 1000u);
}

}  // namespace
