// The catalogue forms talvor_forms and talvor_fields, through which a
// client finds the forms and fields of an application, and the ".columns"
// program that names a program's columns without running it.
#include "reply_codes.h"
#include "server/server_fixture.h"

namespace talvortest {
namespace {

using SchemaForms = ReferenceServer;

raw_reply run(raw_client &c, int app, int set, const std::string &program, const char *flag) {
  return c.call(313, {std::to_string(app), std::to_string(set), program, "", flag});
}

// Each record of a set as the given fields joined by '|', in set order.
std::vector<std::string> rows(raw_client &c, int app, int set, const std::vector<std::string> &fields) {
  std::vector<std::string> out;
  raw_reply total = c.total(app, set);
  int n = total.ok && !total.blocks.empty() ? atoi(total.blocks[0].c_str()) : 0;
  for (int pos = 0; pos < n; ++pos) {
    c.move(app, set, pos);
    std::string row;
    for (const std::string &f : fields) {
      raw_reply v = c.get(app, set, f);  // 57: type, length, value
      if (&f != &fields.front()) row += "|";
      row += v.code == 57 && v.blocks.size() == 3 ? v.blocks[2] : std::string("?");
    }
    out.push_back(row);
  }
  return out;
}

TEST_F(SchemaForms, ListTheFormsAndFieldsOfTheApplication) {
  int app;
  auto c = session("reader", reader_password, &app);
  int forms = c->search(app, "talvor_forms", {});
  ASSERT_GE(forms, 0);
  // Every visible table, in name order, with its parent form and field
  // count; the server's own tables are not among them.
  EXPECT_EQ(rows(*c, app, forms, {"name", "parent", "fields"}),
            (std::vector<std::string>{"customers||5", "memos||2", "orders|customers|4"}));

  int fields = c->search(app, "TALVOR_FIELDS", {"form=orders"});
  ASSERT_GE(fields, 0);
  EXPECT_EQ(
      rows(*c, app, fields, {"name", "type", "key", "position"}),
      (std::vector<std::string>{"id|INTEGER|1|1", "customer_id|INTEGER|0|2", "item|TEXT|0|3", "qty|INTEGER|0|4"}));
}

TEST_F(SchemaForms, FollowTheSchemaAndKeepTheirRowsAcrossSearches) {
  int app;
  auto c = session("reader", reader_password, &app);
  int before = c->search(app, "talvor_forms", {"name=memos"});
  ASSERT_GE(before, 0);
  exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
  int after = c->search(app, "talvor_forms", {});
  EXPECT_EQ(rows(*c, app, after, {"name"}), (std::vector<std::string>{"customers", "memos", "notes", "orders"}));
  // The earlier set still reads the record it found.
  EXPECT_EQ(rows(*c, app, before, {"name"}), std::vector<std::string>{"memos"});
}

TEST_F(SchemaForms, RefuseEveryChange) {
  int app;
  auto c = session("admin", admin_password, &app);
  int forms = c->search(app, "talvor_forms", {});
  ASSERT_GE(forms, 0);
  ASSERT_EQ(c->move(app, forms, 0).code, 8);
  EXPECT_EQ(c->set_value(app, forms, "name", "x").code, reply_not_permitted);
  EXPECT_EQ(c->call(272, {std::to_string(app), std::to_string(forms), "0"}).code,
            reply_not_permitted);  // create
  EXPECT_EQ(c->call(40, {std::to_string(app), std::to_string(forms)}).code,
            reply_not_permitted);  // delete
  EXPECT_EQ(rows(*c, app, forms, {"name"}).size(), 3u);
  // Programs cannot reach them either: the server's names are kept from programs.
  EXPECT_EQ(run(*c, app, forms, "SELECT name FROM talvor_forms", "1").code, reply_bad_item);
}

TEST_F(SchemaForms, ColumnsProgramNamesColumnsAndRunsNothing) {
  int app;
  auto c = session("admin", admin_password, &app);
  int set = c->search(app, "customers", {"id=1"});
  ASSERT_GE(set, 0);
  ASSERT_EQ(c->move(app, set, 0).code, 8);
  struct columns_case {
    const char *program;
    int code;
    const char *answer;
  } cases[] = {
      {".columns SELECT name, credit * 2 AS twice FROM customers", 8, "name\ttwice\n"},
      {".columns SELECT 1; SELECT city FROM customers", 8, "1\ncity\n"},
      {".columns DELETE FROM customers", 8, ""},  // no columns, and nothing deleted
      {".columns UPDATE customers SET credit = 0 WHERE id = :id", 8, ""},
      {".columns SELECT * FROM talvor_users", reply_bad_item, nullptr},  // refused as a run is
      {".columns SELECT nosuch FROM customers", reply_bad_item, nullptr},
  };
  for (const columns_case &k : cases) {
    SCOPED_TRACE(k.program);
    raw_reply r = run(*c, app, set, k.program, "1");
    EXPECT_EQ(r.code, k.code);
    if (k.answer != nullptr) {
      ASSERT_EQ(r.blocks.size(), 1u);
      EXPECT_EQ(r.blocks[0], k.answer);
    }
  }
  EXPECT_EQ(query("SELECT count(*) FROM customers WHERE credit <> 0"), "6");
}

}  // namespace
}  // namespace talvortest
