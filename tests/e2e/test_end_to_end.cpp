// The public client API against the reference server: every operation's
// effect on real data, checked through the API and straight in the
// application's database file.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "inner.h"
#include "e2e/e2e_fixture.h"
#include "server/raw_client.h"

namespace talvore2e {
namespace {

// Wraps s in single quotes and doubles each single quote inside it, so any text can be put into an
// SQL literal for the direct database checks. For example, O'Neil becomes 'O''Neil'.
std::string quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// ---- search ----

TEST_F(EndToEnd, SearchFindsTheRecordsItsItemsDescribe) {
  // Each search text beside a SQL condition meaning the same.
  struct search_case {
    // The text is what the client sends as a search. The where part is an SQL condition over
    // customers that should pick the same records.
    const char *text;
    const char *where;
  };
  // These pairs show the search rules. An empty text matches everything. Items are joined by '%',
  // and blanks around fields, operators and values are dropped. Values with '*' or '?' compare as
  // GLOB patterns. A bare "=" matches a null or empty value, and a bare "<>" matches a present,
  // non-empty one. A search that matches nothing gives an empty set, not an error.
  const search_case cases[] = {
      {"", "1"},
      {"city=Lyon", "city = 'Lyon'"},
      {"credit_limit>=8000", "credit_limit >= 8000"},
      {"name=*en*%credit_limit<5000", "name GLOB '*en*' AND credit_limit < 5000"},
      {" city <> Lyon % credit_limit > 0 ", "city <> 'Lyon' AND credit_limit > 0"},
      {"name=?ugo*", "name GLOB '?ugo*'"},
      {"email=", "email IS NULL OR email = ''"},
      {"email<>", "email IS NOT NULL AND email <> ''"},
      {"city=Nowhere", "0"},
  };
  for (const search_case &c : cases) {
    SCOPED_TRACE(c.text);
    // The expected names are read straight from the database file in rowid order, so each case
    // also checks that a search keeps rowid order.
    std::vector<std::string> expected =
        db_column(std::string("SELECT name FROM customers WHERE ") + c.where + " ORDER BY rowid");
    int h = search("customers", c.text);
    // The error code is printed so that a refused search shows why it failed.
    ASSERT_GE(h, 0) << "code " << TalvorError();
    EXPECT_EQ(TalvorTotal(h), static_cast<int>(expected.size()));
    EXPECT_EQ(column(h, "name"), expected);
    // Closing a valid handle must leave TalvorError at talvor_ok. The next case then starts with
    // no error left over.
    TalvorClose(h);
    EXPECT_EQ(TalvorError(), talvor_ok);
  }
}

TEST_F(EndToEnd, EmptyResultHasNoCurrentRecord) {
  int h = search("customers", "city=Nowhere");
  ASSERT_GE(h, 0);
  // With no records, the total is 0. The position check that follows shows that the client reports
  // no current record, not record 1.
  EXPECT_EQ(TalvorTotal(h), 0);
  EXPECT_EQ(TalvorGetCurrentPosition(h), 0);  // the server's -1, counted from 1
  EXPECT_EQ(TalvorError(), talvor_ok);
}

TEST_F(EndToEnd, RefusedSearchesGiveTheirCodes) {
  // The level-2 user's correct credentials are used in each case except the one it tests, so each
  // refusal comes from a single wrong field.
  const demo_user &manager = user_of_level(2);
  struct refusal {
    const char *what;
    std::string app, form, text, user, password;
    int code;
  };
  // All three login failures share talvor_err_login. A problem inside the search text, such as an
  // unknown field or an item with no operator, comes back as talvor_err_unexpected_reply instead.
  const refusal cases[] = {
      {"wrong password", "demo", "customers", "", manager.name, "not-the-password", talvor_err_login},
      {"unknown user", "demo", "customers", "", "nobody", manager.password, talvor_err_login},
      {"empty credentials", "demo", "customers", "", "", "", talvor_err_login},
      {"unknown form", "demo", "suppliers", "", manager.name, manager.password, talvor_err_no_such_form},
      {"unknown application", "nosuchapp", "customers", "", manager.name, manager.password,
       talvor_err_open_application},
      {"unknown field in an item", "demo", "customers", "colour=red", manager.name, manager.password,
       talvor_err_unexpected_reply},
      {"item without an operator", "demo", "customers", "name", manager.name, manager.password,
       talvor_err_unexpected_reply},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    // A refused search returns -1, and its reason is left in TalvorError.
    EXPECT_EQ(search_as(c.form, c.text, c.user, c.password, c.app), -1);
    EXPECT_EQ(TalvorError(), c.code);
  }
  // None of them broke the connection.
  EXPECT_GE(search("customers", ""), 0);
}

// The client sends every item; the reference server takes 1000 in a
// search and refuses more, and the connection goes on.
TEST_F(EndToEnd, SearchOfAsManyItemsAsTheServerTakes) {
  // Every item "id>0" matches every record. The expected total is therefore the full row count,
  // kept as text and compared as text.
  std::string all = db_value("SELECT count(*) FROM customers");
  for (size_t n : {size_t{1000}, size_t{1001}}) {
    SCOPED_TRACE(n);
    // For n = 1000 this builds "id>0" followed by 999 copies of "%id>0", which is 1000 items in
    // all.
    std::string text = "id>0";
    for (size_t i = 1; i < n; ++i) text += "%id>0";
    int h = search("customers", text);
    // 1000 items give the full set. 1001 items are refused with talvor_err_unexpected_reply, and
    // no set is made.
    if (n <= 1000) {
      ASSERT_GE(h, 0) << "code " << TalvorError();
      EXPECT_EQ(std::to_string(TalvorTotal(h)), all);
    } else {
      EXPECT_EQ(h, -1);
      EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
    }
  }
  // A search after the refused one must still work, which shows the connection is still open.
  EXPECT_GE(search("customers", ""), 0);
}

// ---- navigation ----

TEST_F(EndToEnd, MovingThroughTheRecords) {
  // At least three records are needed, because position 3 is used below.
  std::vector<std::string> names = db_column("SELECT name FROM customers ORDER BY rowid");
  ASSERT_GE(names.size(), 3u);
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  EXPECT_EQ(TalvorTotal(h), static_cast<int>(names.size()));
  // Positions count from 1, and a new search starts on its first record.
  EXPECT_EQ(TalvorGetCurrentPosition(h), 1);
  EXPECT_EQ(value(h, "name"), names[0]);

  // Position p shows names[p - 1]. For example, position 3 reads names[2].
  TalvorSetCurrentPosition(h, 3);
  EXPECT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(TalvorGetCurrentPosition(h), 3);
  EXPECT_EQ(value(h, "name"), names[2]);
  // No other session holds this record, so it reads as unlocked.
  EXPECT_EQ(TalvorLocked(h), 0);

  TalvorSetCurrentPosition(h, static_cast<int>(names.size()));
  EXPECT_EQ(value(h, "name"), names.back());

  // Refused moves leave the current record where it was.
  TalvorSetCurrentPosition(h, 3);
  // Position 0 gives talvor_err_bad_position. One past the end gives talvor_err_unexpected_reply.
  // The two refusals report different codes.
  TalvorSetCurrentPosition(h, 0);
  EXPECT_EQ(TalvorError(), talvor_err_bad_position);
  TalvorSetCurrentPosition(h, static_cast<int>(names.size()) + 1);
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  // After both refusals the set is still on record 3.
  EXPECT_EQ(TalvorGetCurrentPosition(h), 3);
  EXPECT_EQ(value(h, "name"), names[2]);
}

TEST_F(EndToEnd, ClosedHandlesAreRefusedAndReused) {
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  TalvorClose(h);
  EXPECT_EQ(TalvorError(), talvor_ok);
  // A closed handle's slot is empty. Reading it returns -1 with talvor_err_empty_slot, and closing
  // it again reports the same code.
  EXPECT_EQ(TalvorTotal(h), -1);
  EXPECT_EQ(TalvorError(), talvor_err_empty_slot);
  TalvorClose(h);
  EXPECT_EQ(TalvorError(), talvor_err_empty_slot);
  // Handle 1024 gives talvor_err_bad_handle. A closed handle within range gives
  // talvor_err_empty_slot instead.
  EXPECT_EQ(TalvorTotal(1024), -1);
  EXPECT_EQ(TalvorError(), talvor_err_bad_handle);
  // The lowest empty slot is taken again.
  EXPECT_EQ(search("orders", ""), h);
}

TEST_F(EndToEnd, OperationsAfterDisconnectAreRefusedUntilReconnected) {
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  // Disconnecting itself succeeds. Only later calls are refused.
  TalvorDisconnect();
  EXPECT_EQ(TalvorError(), talvor_ok);
  // Both the old handle and a new search are refused with talvor_err_not_connected.
  EXPECT_EQ(TalvorTotal(h), -1);
  EXPECT_EQ(TalvorError(), talvor_err_not_connected);
  EXPECT_EQ(search("customers", ""), -1);
  EXPECT_EQ(TalvorError(), talvor_err_not_connected);

  // Builds a writable, NUL-terminated copy of address_ to pass to TalvorConnect, which answers 1
  // when it connects.
  std::vector<char> address(address_.begin(), address_.end());
  address.push_back('\0');
  ASSERT_EQ(TalvorConnect(address.data()), 1);
  // The old set belonged to the ended session; a new search works.
  int again = search("customers", "city=Lyon");
  ASSERT_GE(again, 0);
  // The demo data has one customer in Lyon, so the new session's search works.
  EXPECT_EQ(TalvorTotal(again), 1);
}

// ---- values ----

TEST_F(EndToEnd, SetValueIsCommittedAndReadBack) {
  // There must be exactly one Carlos Mendes, so the change below touches one known row.
  int h = search("customers", "name=Carlos Mendes");
  ASSERT_GE(h, 0);
  ASSERT_EQ(TalvorTotal(h), 1);
  // The id is kept so that the database row can be checked directly.
  std::string id = value(h, "id");

  // Leading and trailing blanks are trimmed before the value is sent.
  set_value(h, "city", "  Lisboa  ");
  ASSERT_EQ(TalvorError(), talvor_ok);
  // The set shows the trimmed value at once.
  EXPECT_EQ(value(h, "city"), "Lisboa");
  // Committed: another connection to the file sees it.
  EXPECT_EQ(db_value("SELECT city FROM customers WHERE id = " + id), "Lisboa");
  // And a new search finds the record by it.
  int again = search("customers", "city=Lisboa");
  ASSERT_GE(again, 0);
  // The new search finds only the changed record's id.
  EXPECT_EQ(column(again, "id"), std::vector<std::string>{id});

  set_value(h, "credit_limit", "4200");
  EXPECT_EQ(TalvorError(), talvor_ok);
  // The comparison is done in SQL, so it checks the number stored rather than how its text looks.
  EXPECT_EQ(db_value("SELECT credit_limit = 4200 FROM customers WHERE id = " + id), "1");
}

TEST_F(EndToEnd, AbsentUnknownAndRefusedValues) {
  // Per the search rules above, "email=" matches null or empty emails. The line after the assert
  // confirms that the first match is actually NULL.
  int h = search("customers", "email=");
  ASSERT_GE(h, 0);
  ASSERT_GE(TalvorTotal(h), 1);
  std::string id = value(h, "id");
  ASSERT_EQ(db_value("SELECT email IS NULL FROM customers WHERE id = " + id), "1");
  // An absent value reads as an empty text without an error.
  EXPECT_EQ(value(h, "email"), "");
  EXPECT_EQ(TalvorError(), talvor_ok);

  // Like an absent value, an unknown field reads as empty text. Unlike it, it sets
  // talvor_err_unexpected_reply, and that error is the only way to tell the two apart.
  EXPECT_EQ(value(h, "colour"), "");
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  set_value(h, "colour", "red");
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);

  // name is NOT NULL: writing it absent (ESC) is refused, and the refusal
  // leaves the session able to change the record afterwards.
  std::string before = value(h, "name");
  set_value(h, "name", "\x1b");
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  // The file still holds the old name after the refused write.
  EXPECT_EQ(db_value("SELECT name FROM customers WHERE id = " + id), before);
  set_value(h, "email", "first@example.org");
  EXPECT_EQ(TalvorError(), talvor_ok);
  // After the refusal, a normal write is accepted and committed.
  EXPECT_EQ(db_value("SELECT email FROM customers WHERE id = " + id), "first@example.org");
  // And writing ESC to a nullable field makes it absent again.
  set_value(h, "email", "\x1b");
  EXPECT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(db_value("SELECT email IS NULL FROM customers WHERE id = " + id), "1");
}

// ---- record editing ----

TEST_F(EndToEnd, CreateAddsACommittedRecordAndMakesItCurrent) {
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  // The set's total and the table's row count are both taken, to check that a create grows each by
  // one.
  int before = TalvorTotal(h);
  std::string rows_before = db_value("SELECT count(*) FROM customers");

  TalvorCreateNewRecord(h);
  ASSERT_EQ(TalvorError(), talvor_ok);
  // The new record goes to the end of the set and becomes current. Its row is already in the file
  // before any value is set.
  EXPECT_EQ(TalvorTotal(h), before + 1);
  EXPECT_EQ(TalvorGetCurrentPosition(h), before + 1);
  EXPECT_EQ(db_value("SELECT count(*) FROM customers"), std::to_string(atoi(rows_before.c_str()) + 1));

  set_value(h, "name", "Ines Ortiz");
  ASSERT_EQ(TalvorError(), talvor_ok);
  // The new record's id comes from the set. The committed name is then looked up by that id.
  std::string id = value(h, "id");
  EXPECT_EQ(db_value("SELECT name FROM customers WHERE id = " + id), "Ines Ortiz");
}

TEST_F(EndToEnd, RemoveOnlyLeavesTheSetWhileDeleteRemovesTheRecord) {
  std::vector<std::string> names = db_column("SELECT name FROM customers ORDER BY rowid");
  ASSERT_GE(names.size(), 4u);
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  int total = TalvorTotal(h);

  TalvorSetCurrentPosition(h, 2);
  // Removing at position 2 drops names[1] from the set only.
  TalvorRemoveRecord(h);
  ASSERT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(TalvorTotal(h), total - 1);
  // The record after it is current now.
  EXPECT_EQ(value(h, "name"), names[2]);
  // The expected set is the names without index 1. The check below it shows the file still has
  // every row.
  std::vector<std::string> left = names;
  left.erase(left.begin() + 1);
  EXPECT_EQ(column(h, "name"), left);
  EXPECT_EQ(db_column("SELECT name FROM customers ORDER BY rowid"), names);

  // Delete the record that is now third (names[3]).
  TalvorSetCurrentPosition(h, 3);
  // With names[1] gone, the set runs names[0], names[2], names[3], and so on, so position 3 now
  // shows names[3].
  ASSERT_EQ(value(h, "name"), names[3]);
  TalvorDeleteRecord(h);
  ASSERT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(TalvorTotal(h), total - 2);
  // After the delete, names[4] moves up into position 3 and becomes current.
  EXPECT_EQ(value(h, "name"), names[4]);
  EXPECT_EQ(TalvorLocked(h), 0);
  std::vector<std::string> remaining = names;
  // Only names[3] leaves the file. names[1] is still there, because removing it touched only the
  // set.
  remaining.erase(remaining.begin() + 3);
  EXPECT_EQ(db_column("SELECT name FROM customers ORDER BY rowid"), remaining);
  // A search for the deleted name finds nothing.
  int fresh = search("customers", "name=" + names[3]);
  ASSERT_GE(fresh, 0);
  EXPECT_EQ(TalvorTotal(fresh), 0);
}

TEST_F(EndToEnd, UserLevelsGateTheChanges) {
  enum op { set_city, create, remove_rec, delete_rec, run_program };
  struct gate {
    int level;
    op what;
    int code;
    // This is false for removal, which changes only the set. Its success must then leave the
    // database snapshot as it was.
    bool changes_data;
  };
  // Level 0 is refused every change except removal. Level 1 may set values and create records but
  // may not delete or run programs. Level 2 may delete and run programs.
  const gate cases[] = {
      {0, set_city, talvor_err_user_level, true},
      {0, create, talvor_err_user_level, true},
      {0, delete_rec, talvor_err_user_level, true},
      {0, run_program, talvor_err_user_level, true},
      {0, remove_rec, talvor_ok, false},
      {1, set_city, talvor_ok, true},
      {1, create, talvor_ok, true},
      {1, delete_rec, talvor_err_user_level, true},
      {1, run_program, talvor_err_user_level, true},
      {2, delete_rec, talvor_ok, true},
      {2, run_program, talvor_ok, true},
  };
  // Joins id, name and city for every customer, with a null city shown as '-'. Any change to those
  // columns, or any added or deleted row, gives a different string.
  const std::string snapshot_sql =
      "SELECT group_concat(id || ':' || name || ':' || ifnull(city, '-'), ',') FROM customers";
  for (const gate &c : cases) {
    // The operation is shown by its enum number.
    SCOPED_TRACE("level " + std::to_string(c.level) + " op " + std::to_string(c.what));
    std::string before = db_value(snapshot_sql);
    // The third argument picks which level's user makes the search.
    int h = search("customers", "", c.level);
    ASSERT_GE(h, 0) << "code " << TalvorError();
    // Each operation works on the second record.
    TalvorSetCurrentPosition(h, 2);
    switch (c.what) {
      case set_city: set_value(h, "city", "Changed-" + std::to_string(c.level)); break;
      case create: TalvorCreateNewRecord(h); break;
      case remove_rec: TalvorRemoveRecord(h); break;
      case delete_rec: TalvorDeleteRecord(h); break;
      // Runs with flag 0, the only flag under which a changing program is run. The :id in the
      // program is bound from the current record.
      case run_program: run(h, "UPDATE customers SET city = 'Ran' WHERE id = :id", "", 0); break;
    }
    EXPECT_EQ(TalvorError(), c.code);
    std::string after = db_value(snapshot_sql);
    // Refused operations and removal must leave the snapshot unchanged. Every other accepted
    // operation must change it.
    if (c.code != talvor_ok || !c.changes_data) {
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(after, before);
    }
    TalvorClose(h);
  }
}

// ---- sorting ----

TEST_F(EndToEnd, SortOrdersTheSetAndKeepsTheCurrentRecord) {
  struct sort_case {
    const char *spec;
    // Each order ends in rowid, so records with equal keys keep the order they had in the set.
    const char *order_by;  // the same order in SQL
  };
  // A sort text is made of field:direction items separated by ';', where 1 is ascending and -1 is
  // descending. In the last case, "bogus" has no direction and "name:0" has direction 0. Both are
  // skipped, which leaves credit_limit and then city descending.
  const sort_case cases[] = {
      {"credit_limit:-1", "credit_limit DESC, rowid"},
      {"city:1", "city, rowid"},
      {"email:1;name:-1", "email, name DESC, rowid"},
      {"credit_limit:1;bogus;name:0;city:-1", "credit_limit, city DESC, rowid"},
  };
  for (const sort_case &c : cases) {
    SCOPED_TRACE(c.spec);
    int h = search("customers", "");
    ASSERT_GE(h, 0);
    // Moving to record 3 before sorting lets the test check that the current record follows its
    // record, not its position.
    TalvorSetCurrentPosition(h, 3);
    std::string current = value(h, "name");
    // TalvorSort is given a writable, NUL-terminated copy of the spec.
    std::vector<char> spec(c.spec, c.spec + strlen(c.spec) + 1);
    TalvorSort(h, spec.data());
    ASSERT_EQ(TalvorError(), talvor_ok);
    std::vector<std::string> expected = db_column(std::string("SELECT name FROM customers ORDER BY ") + c.order_by);
    // Still on the same record, now at its sorted place.
    EXPECT_EQ(value(h, "name"), current);
    // The new position is wherever that record landed in the sorted order.
    int at = TalvorGetCurrentPosition(h);
    ASSERT_GE(at, 1);
    EXPECT_EQ(expected[at - 1], current);
    EXPECT_EQ(column(h, "name"), expected);
    TalvorClose(h);
  }
}

TEST_F(EndToEnd, UnusableSortTextsLeaveTheOrder) {
  int h = search("customers", "");
  ASSERT_GE(h, 0);
  std::vector<std::string> before = column(h, "name");
  struct bad_sort {
    const char *spec;
    int code;
  };
  // A text with no usable item gives talvor_err_no_sort_item. That covers no direction, a
  // direction other than 1 or -1, or an empty text. An unknown field gives
  // talvor_err_unexpected_reply, even next to a valid item. In every case the order stays as it
  // was.
  const bad_sort cases[] = {{"name", talvor_err_no_sort_item},
                            {"name:2", talvor_err_no_sort_item},
                            {"", talvor_err_no_sort_item},
                            {"colour:1", talvor_err_unexpected_reply},
                            {"name:1;colour:-1", talvor_err_unexpected_reply}};
  for (const bad_sort &c : cases) {
    SCOPED_TRACE(c.spec);
    std::vector<char> spec(c.spec, c.spec + strlen(c.spec) + 1);
    TalvorSort(h, spec.data());
    EXPECT_EQ(TalvorError(), c.code);
    // Each refused sort leaves the set's order unchanged.
    EXPECT_EQ(column(h, "name"), before);
  }
}

// ---- subforms ----

TEST_F(EndToEnd, SubsetsAndParentsFollowTheLinks) {
  int customers = search("customers", "name=Anders Lindqvist");
  ASSERT_GE(customers, 0);
  ASSERT_EQ(TalvorTotal(customers), 1);
  std::string customer_id = value(customers, "id");

  // The "orders" link is followed from the current customer. The subset holds that customer's
  // orders in rowid order.
  int orders = subset(customers, "orders");
  ASSERT_GE(orders, 0) << "code " << TalvorError();
  EXPECT_EQ(TalvorError(), talvor_ok);
  std::vector<std::string> order_ids =
      db_column("SELECT id FROM orders WHERE customer_id = " + customer_id + " ORDER BY rowid");
  ASSERT_FALSE(order_ids.empty());
  EXPECT_EQ(column(orders, "id"), order_ids);

  // A subset is taken from its set's current record, so moving to 1 gives the lines of
  // order_ids[0].
  TalvorSetCurrentPosition(orders, 1);
  int lines = subset(orders, "order_lines");
  ASSERT_GE(lines, 0);
  std::vector<std::string> products =
      db_column("SELECT product FROM order_lines WHERE order_id = " + order_ids[0] + " ORDER BY rowid");
  ASSERT_FALSE(products.empty());
  EXPECT_EQ(column(lines, "product"), products);

  // Up again: the line's order, the order's customer.
  int up = parent(lines);
  ASSERT_GE(up, 0);
  // The parent of a subset holds just the one record it came from.
  EXPECT_EQ(column(up, "id"), std::vector<std::string>{order_ids[0]});
  int top = parent(up);
  ASSERT_GE(top, 0);
  EXPECT_EQ(column(top, "name"), std::vector<std::string>{"Anders Lindqvist"});

  // The sets made from a set outlive it.
  TalvorClose(customers);
  EXPECT_EQ(TalvorError(), talvor_ok);
  // The lines still read the same after the customer set is closed.
  EXPECT_EQ(column(lines, "product"), products);
}

TEST_F(EndToEnd, ParentOfASearchedSetAndEmptyOrUnknownSubsets) {
  // This set comes from a search, not from a subset. Its parent is still found through the order's
  // customer_id.
  int orders = search("orders", "status=cancelled");
  ASSERT_GE(orders, 0);
  ASSERT_EQ(TalvorTotal(orders), 1);
  std::string owner = db_value(
      "SELECT c.name FROM orders o JOIN customers c ON c.id = o.customer_id"
      " WHERE o.status = 'cancelled'");
  int up = parent(orders);
  ASSERT_GE(up, 0);
  EXPECT_EQ(column(up, "name"), std::vector<std::string>{owner});

  int lonely = search("customers", "name=Emil Novak");
  ASSERT_GE(lonely, 0);
  ASSERT_EQ(db_value("SELECT count(*) FROM orders o JOIN customers c ON c.id = o.customer_id"
                     " WHERE c.name = 'Emil Novak'"),
            "0");
  // A customer with no orders gives an empty but valid subset. The call succeeds with a total of 0
  // and a position of 0.
  int none = subset(lonely, "orders");
  ASSERT_GE(none, 0);
  EXPECT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(TalvorTotal(none), 0);
  EXPECT_EQ(TalvorGetCurrentPosition(none), 0);

  // An unknown link name is refused with talvor_err_unexpected_reply.
  EXPECT_EQ(subset(lonely, "suppliers"), -1);
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
}

TEST_F(EndToEnd, CreateInASubsetLinksTheRecordToItsParent) {
  int customers = search("customers", "name=Fatima Zahra");
  ASSERT_GE(customers, 0);
  std::string id = value(customers, "id");
  // Counts this customer's orders straight in the file, before and after the create.
  std::string count_sql = "SELECT count(*) FROM orders WHERE customer_id = " + id;
  int before = atoi(db_value(count_sql).c_str());
  int orders = subset(customers, "orders");
  ASSERT_GE(orders, 0);

  // Creating in a subset fills in the link to the parent. The check below shows customer_id equal
  // to the customer's id, as in "id/paid".
  TalvorCreateNewRecord(orders);
  ASSERT_EQ(TalvorError(), talvor_ok);
  set_value(orders, "status", "paid");
  ASSERT_EQ(TalvorError(), talvor_ok);
  std::string order_id = value(orders, "id");
  EXPECT_EQ(atoi(db_value(count_sql).c_str()), before + 1);
  EXPECT_EQ(db_value("SELECT customer_id || '/' || status FROM orders WHERE id = " + order_id), id + "/paid");
  // The subset's total grows by one with the new order.
  EXPECT_EQ(TalvorTotal(orders), before + 1);
}

TEST_F(EndToEnd, ReparentMovesTheRecordUnderTheTargetsCurrentRecord) {
  // The subset text names the link; empty means the set's own form.
  for (const char *link : {"order_lines", ""}) {
    SCOPED_TRACE(std::string("link '") + link + "'");
    // Order 1 gives up its first line, and order 2 receives it.
    int from_order = search("orders", "id=1");
    int to_order = search("orders", "id=2");
    ASSERT_GE(from_order, 0);
    ASSERT_GE(to_order, 0);
    int lines = subset(from_order, "order_lines");
    ASSERT_GE(lines, 0);
    int before = TalvorTotal(lines);
    ASSERT_GE(before, 1);
    std::string line_id = value(lines, "id");

    std::vector<char> l(link, link + strlen(link) + 1);
    // Moves the current record of lines under to_order's current record. With an empty link, the
    // set's own form is used, and the result is the same.
    TalvorReparent(lines, l.data(), to_order);
    ASSERT_EQ(TalvorError(), talvor_ok);
    EXPECT_EQ(db_value("SELECT order_id FROM order_lines WHERE id = " + line_id), "2");
    // It left the subset of its old parent and shows in the new one's.
    EXPECT_EQ(TalvorTotal(lines), before - 1);
    int moved_to = subset(to_order, "order_lines");
    ASSERT_GE(moved_to, 0);
    std::vector<std::string> ids = column(moved_to, "id");
    EXPECT_NE(std::find(ids.begin(), ids.end(), line_id), ids.end());
    // All four handles are closed, so the second pass starts from fresh searches.
    for (int h : {from_order, to_order, lines, moved_to}) TalvorClose(h);
  }
}

TEST_F(EndToEnd, RefusedReparentsChangeNothing) {
  int order = search("orders", "id=1");
  int customers = search("customers", "");
  ASSERT_GE(order, 0);
  ASSERT_GE(customers, 0);
  std::string before = db_value("SELECT group_concat(customer_id, ',') FROM orders");
  char link[] = "orders";
  char wrong_link[] = "order_lines";
  // 1024 gives talvor_err_bad_handle and 1000 gives talvor_err_empty_slot, the same split as for
  // TalvorTotal.
  TalvorReparent(order, link, 1024);
  EXPECT_EQ(TalvorError(), talvor_err_bad_handle);
  TalvorReparent(order, link, 1000);
  EXPECT_EQ(TalvorError(), talvor_err_empty_slot);
  // An order cannot go under a customer by the order_lines link.
  TalvorReparent(order, wrong_link, customers);
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  // The refused moves left every order's customer_id as it was.
  EXPECT_EQ(db_value("SELECT group_concat(customer_id, ',') FROM orders"), before);

  // The right link moves it.
  TalvorSetCurrentPosition(customers, 2);
  // The target is the second customer. Its id is what order 1 should end up with.
  std::string target = value(customers, "id");
  TalvorReparent(order, link, customers);
  EXPECT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(db_value("SELECT customer_id FROM orders WHERE id = 1"), target);
}

// ---- server programs ----

TEST_F(EndToEnd, ProgramsAnswerInRowsOfTabSeparatedColumns) {
  int h = search("customers", "name=Berit Holm");
  ASSERT_GE(h, 0);
  // Berit's city is read from the file and passed as :arg, so the first program finds her by that
  // city.
  std::string berit_city = db_value("SELECT city FROM customers WHERE name = 'Berit Holm'");

  std::string no_email;
  // Each row has a name, a tab and the empty, absent email, then a line feed.
  for (const std::string &n : db_column("SELECT name FROM customers WHERE email IS NULL ORDER BY id"))
    no_email += n + "\t\n";

  struct program_case {
    std::string program, arg, answer;
  };
  // Columns are separated by tabs, and every row ends with a line feed. For example, SELECT 'a',
  // 'b' answers "a\tb\n".
  const program_case cases[] = {
      // The argument and the current record's fields are bound by name.
      {"SELECT name FROM customers WHERE city = :arg", berit_city, "Berit Holm\n"},
      {"SELECT :name, :city", "", "Berit Holm\t" + berit_city + "\n"},
      // An absent value is written as nothing.
      {"SELECT name, email FROM customers WHERE email IS NULL ORDER BY id", "", no_email},
      // Several statements answer one after the other.
      {"SELECT 1;\nSELECT 'a', 'b'", "", "1\na\tb\n"},
      // A statement with no rows answers nothing.
      {"SELECT name FROM customers WHERE 0", "", ""},
      // Tabs and line feeds inside values are escaped.
      {"SELECT 'x' || char(9) || 'y' || char(10)", "", "x\\ty\\n\n"},
  };
  for (const program_case &c : cases) {
    SCOPED_TRACE(c.program);
    // Flag 1 is enough for these read-only programs.
    EXPECT_EQ(run(h, c.program, c.arg, 1), c.answer);
    EXPECT_EQ(TalvorError(), talvor_ok);
  }
}

TEST_F(EndToEnd, ChangingProgramsRunOnlyWithFlagZeroAndAreCommitted) {
  int h = search("customers", "name=Greta Olsen");
  ASSERT_GE(h, 0);
  std::string id = value(h, "id");
  std::string credit_sql = "SELECT credit_limit FROM customers WHERE id = " + id;
  std::string before = db_value(credit_sql);
  const char *program = "UPDATE customers SET credit_limit = credit_limit + 100 WHERE id = :id";

  // With flag 1 the UPDATE is refused, and the file keeps its old limit.
  EXPECT_EQ(run(h, program, "", 1), "");
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  EXPECT_EQ(db_value(credit_sql), before);

  EXPECT_EQ(run(h, program, "", 0), "");
  EXPECT_EQ(TalvorError(), talvor_ok);
  // With flag 0 the update is committed, adding 100 to the limit.
  EXPECT_EQ(atof(db_value(credit_sql).c_str()), atof(before.c_str()) + 100);

  // A program that fails halfway changes nothing.
  EXPECT_EQ(run(h, std::string(program) + ";\nSELECT * FROM no_such_table", "", 0), "");
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  // The failing second statement undoes the first. The limit stays at the old value plus 100, not
  // plus 200.
  EXPECT_EQ(atof(db_value(credit_sql).c_str()), atof(before.c_str()) + 100);
}

// ---- locks, seen from a second connection ----

TEST_F(EndToEnd, AnotherSessionsUncommittedChangeLocksTheRecord) {
  const demo_user &clerk = user_of_level(1);
  // The raw client talks to command_port_ directly as the level-1 user. This gives a second
  // session whose commits the test controls.
  talvortest::raw_client other(command_port_);
  int app = other.start("demo", clerk.name, clerk.password);
  ASSERT_GE(app, 0);
  int set = other.search(app, "customers", {"name=Anders Lindqvist"});
  ASSERT_GE(set, 0);
  // The raw protocol counts positions from 0, so 0 is the single record it found.
  ASSERT_EQ(other.move(app, set, 0).code, 8);
  // A change without the follow-up commit holds the record.
  ASSERT_EQ(other.set_value(app, set, "city", "Gothenburg").code, 8);

  int h = search("customers", "");
  ASSERT_GE(h, 0);
  // find gives Anders's position in h counted from 1, so it must be above 0.
  int anders = find(h, "name", "Anders Lindqvist");
  ASSERT_GT(anders, 0);
  // Any other position works as an unheld record to compare against.
  int someone_else = anders == 1 ? 2 : 1;
  EXPECT_EQ(TalvorLocked(h), 1);
  // Readers see the last commit.
  EXPECT_EQ(value(h, "city"), db_value("SELECT city FROM customers WHERE name = 'Anders Lindqvist'"));
  EXPECT_NE(value(h, "city"), "Gothenburg");
  // Moving to another record shows it as not locked.
  TalvorSetCurrentPosition(h, someone_else);
  EXPECT_EQ(TalvorLocked(h), 0);

  // A search that starts on the held record reports it at once.
  int held = search("customers", "name=Anders Lindqvist");
  ASSERT_GE(held, 0);
  EXPECT_EQ(TalvorLocked(held), 1);

  // The held record cannot be changed meanwhile.
  TalvorSetCurrentPosition(h, anders);
  // The change is refused while the other session holds the record.
  set_value(h, "city", "Malmo");
  EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);

  // Once the other session commits, the lock is gone, its value can be read, and a change from
  // this session is accepted.
  ASSERT_EQ(other.commit(app).code, 8);
  TalvorSetCurrentPosition(h, anders);
  EXPECT_EQ(TalvorLocked(h), 0);
  EXPECT_EQ(value(h, "city"), "Gothenburg");
  set_value(h, "city", "Malmo");
  EXPECT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(db_value("SELECT city FROM customers WHERE name = 'Anders Lindqvist'"), "Malmo");
}

// ---- hostile texts ----

TEST_F(EndToEnd, InjectedSqlInTextsDoesNoHarm) {
  // Captures the row counts of the three tables and the list of tables. Comparing this before and
  // after shows that no text below changed the database.
  const std::string counts_sql =
      "SELECT (SELECT count(*) FROM customers) || '/' || (SELECT count(*) FROM orders) || '/' ||"
      " (SELECT count(*) FROM order_lines) || '/' ||"
      " (SELECT group_concat(name, ',') FROM sqlite_master WHERE type = 'table')";
  const std::string before = db_value(counts_sql);
  int all = search("customers", "");
  ASSERT_GE(all, 0);
  const int total = TalvorTotal(all);

  // Each text must either be taken as a literal value and match nothing, or be refused with
  // talvor_err_unexpected_reply. Either outcome passes.
  const char *searches[] = {
      "name=x' OR '1'='1",
      "name=' OR 1=1 --",
      "name=a'; DROP TABLE customers; --",
      "city=Lyon') OR ('1'='1",
      "name=*\" OR \"\"=\"",
      "name; DROP TABLE customers=1",
      "name=1 UNION SELECT sql FROM sqlite_master",
      "id=1 OR 1=1",
  };
  for (const char *text : searches) {
    SCOPED_TRACE(text);
    int h = search("customers", text);
    if (h >= 0) {
      // Taken as a literal value: nothing has such a name.
      EXPECT_EQ(TalvorTotal(h), 0);
      TalvorClose(h);
    } else {
      EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
    }
  }
  // These specs may be accepted or refused, but the counts check later shows that none changes the
  // data.
  const char *sorts[] = {
      "name:1; DROP TABLE customers:1",
      "name) ; DELETE FROM customers; --:1",
      "name:1 DESC; DELETE FROM customers:1",
      "(SELECT 1):1",
  };
  for (const char *spec : sorts) {
    SCOPED_TRACE(spec);
    std::vector<char> s(spec, spec + strlen(spec) + 1);
    TalvorSort(all, s.data());
    EXPECT_TRUE(TalvorError() == talvor_ok || TalvorError() == talvor_err_unexpected_reply) << TalvorError();
  }
  // Field names holding SQL are treated as unknown fields. Reading one gives empty text, and
  // writing one is refused, both with talvor_err_unexpected_reply.
  const char *fields[] = {"name FROM customers; DROP TABLE customers; --", "\"name\"", "name, (SELECT 1)"};
  for (const char *field : fields) {
    SCOPED_TRACE(field);
    EXPECT_EQ(value(all, field), "");
    EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
    set_value(all, field, "x");
    EXPECT_EQ(TalvorError(), talvor_err_unexpected_reply);
  }
  // A form name holding SQL is reported as a form that does not exist.
  EXPECT_EQ(search("customers; DROP TABLE orders", ""), -1);
  EXPECT_EQ(TalvorError(), talvor_err_no_such_form);

  EXPECT_EQ(db_value(counts_sql), before);
  // The open set still has all its records.
  EXPECT_EQ(TalvorTotal(all), total);

  // A hostile value is stored as it is.
  const std::string bobby = "Robert'); DROP TABLE customers;--";
  // The first record's name is replaced with the hostile text.
  TalvorSetCurrentPosition(all, 1);
  std::string id = value(all, "id");
  set_value(all, "name", bobby);
  ASSERT_EQ(TalvorError(), talvor_ok);
  EXPECT_EQ(db_value("SELECT name FROM customers WHERE id = " + id), bobby);
  // quoted doubles the single quote in the hostile name, so the check query matches it exactly.
  EXPECT_EQ(db_value("SELECT count(*) FROM customers WHERE name = " + quoted(bobby)), "1");
  // The name has no '%', '*' or '?', so the search is one literal item and finds the single
  // changed record.
  int found = search("customers", "name=" + bobby);
  ASSERT_GE(found, 0);
  EXPECT_EQ(TalvorTotal(found), 1);
}

// ---- long searches ----

// A server that sends a progress reply every few rows: the client must pass
// over them and still see the final answer of each search.
class EndToEndProgress : public EndToEnd {
 protected:
  // Makes the server send a progress reply every 100 rows during a search.
  void configure(server_config &config) override { config.progress_every = 100; }
};

TEST_F(EndToEndProgress, LongSearchesCountEveryRecord) {
  int order = search("orders", "id=1");
  ASSERT_GE(order, 0);
  const int bulk = 2500;
  // A recursive CTE inserts 2500 lines under order 1. Line i has product "bulk i" and quantity i.
  EXPECT_EQ(run(order,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(bulk) +
                    ")\nINSERT INTO order_lines (order_id, product, quantity, unit_price)"
                    " SELECT :id, 'bulk ' || i, i, 1 FROM n",
                "", 0),
            "");
  ASSERT_EQ(TalvorError(), talvor_ok);
  ASSERT_EQ(db_value("SELECT count(*) FROM order_lines WHERE product GLOB 'bulk *'"), std::to_string(bulk));

  // The same search by a raw client shows the progress replies are there.
  const demo_user &manager = user_of_level(2);
  talvortest::raw_client other(command_port_);
  int app = other.start("demo", manager.name, manager.password);
  ASSERT_GE(app, 0);
  talvortest::raw_reply reply;
  // The raw search records how many progress replies came. With 2500 rows at one per 100, at least
  // 24 are expected.
  ASSERT_GE(other.search(app, "order_lines", {"product=bulk *"}, &reply), 0);
  EXPECT_GE(reply.progress, bulk / 100 - 1);

  int h = search("order_lines", "product=bulk *");
  ASSERT_GE(h, 0) << "code " << TalvorError();
  // The client skips the progress replies and still counts all 2500 records.
  EXPECT_EQ(TalvorTotal(h), bulk);
  char spec[] = "quantity:-1";
  // After a descending sort on quantity, position 1 is "bulk 2500" and position 2500 is "bulk 1".
  TalvorSort(h, spec);
  EXPECT_EQ(TalvorError(), talvor_ok);
  TalvorSetCurrentPosition(h, 1);
  EXPECT_EQ(value(h, "product"), "bulk " + std::to_string(bulk));
  TalvorSetCurrentPosition(h, bulk);
  EXPECT_EQ(value(h, "product"), "bulk 1");

  // The same records through the order's subset, beside its own lines.
  int lines = subset(order, "order_lines");
  ASSERT_GE(lines, 0);
  EXPECT_EQ(std::to_string(TalvorTotal(lines)), db_value("SELECT count(*) FROM order_lines WHERE order_id = 1"));
  // Order 1's subset holds its original lines plus the 2500 new ones, so it has more than bulk
  // records.
  EXPECT_GT(TalvorTotal(lines), bulk);
}

}  // namespace
}  // namespace talvore2e
