// What a set names must stay what it named: set ids are never handed out
// twice, a record id never comes back for a new record, and a create that
// was rolled back leaves nothing behind in the set.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "reply_codes.h"
#include "server/server_fixture.h"
#include "support/temp_dir.h"

namespace talvortest {
namespace {

using ServerIdentity = ReferenceServer;

std::string str(int n) { return std::to_string(n); }

raw_reply create(raw_client &c, int app, int set, int form) { return c.call(272, {str(app), str(set), str(form)}); }

raw_reply remove_record(raw_client &c, int app, int set) { return c.call(40, {str(app), str(set)}); }

// A client whose connection ended keeps the set ids it was given; none of
// them may reach the sets of a session that came after.
TEST_F(ServerIdentity, SetIdOfAnEndedSessionIsUnknownToTheNextOne) {
  int app = 0;
  std::unique_ptr<raw_client> old = session("admin", admin_password, &app);
  int stale = old->search(app, "customers", {});
  ASSERT_GT(stale, 0);
  old->close();

  int app2 = 0;
  std::unique_ptr<raw_client> now = session("admin", admin_password, &app2);
  int live = now->search(app2, "orders", {});
  ASSERT_GT(live, 0);
  EXPECT_NE(live, stale);

  struct stale_use {
    const char *what;
    int code;
    std::vector<std::string> blocks;
    bool list;
  } uses[] = {
      {"count", 59, {str(app2), str(stale)}, false},
      {"move", 86, {str(app2), str(stale), "0"}, false},
      {"read", 56, {str(app2), str(stale), "0", "item"}, false},
      {"set a value", 48, {"1", str(app2), str(stale), "item", "stolen"}, true},
      {"delete", 40, {str(app2), str(stale)}, false},
      {"subset", 314, {str(app2), str(stale), "orders"}, false},
      {"bind", 47, {str(app2), str(stale), "1"}, false},
      {"close", 299, {str(app2), str(stale), "1", "-1", ""}, false},
  };
  for (const stale_use &u : uses) {
    SCOPED_TRACE(u.what);
    raw_reply r = now->call(u.code, u.blocks, u.list);
    EXPECT_EQ(r.code, reply_not_found);
  }
  // The new session's set is untouched: all its records, still open.
  EXPECT_EQ(now->total(app2, live).blocks, std::vector<std::string>{"3"});
  EXPECT_EQ(names(*now, app2, live, "item"), (std::vector<std::string>{"pen", "ink", "pad"}));
  EXPECT_EQ(query("SELECT group_concat(item) FROM orders"), "pen,ink,pad");
}

TEST_F(ServerIdentity, SessionsAtOnceGetDifferentSetIds) {
  int a1 = 0, a2 = 0;
  std::unique_ptr<raw_client> one = session("reader", reader_password, &a1);
  std::unique_ptr<raw_client> two = session("reader", reader_password, &a2);
  int s1 = one->new_set(a1);
  int s2 = two->new_set(a2);
  ASSERT_GT(s1, 0);
  ASSERT_GT(s2, 0);
  EXPECT_NE(s1, s2);
}

// A holds a set with record 8; B deletes record 8; C creates a record.
// SQLite alone would give it id 8 again, and A's set would then read and
// delete C's record.
TEST_F(ServerIdentity, DeletedRecordIdIsNotGivenToANewRecord) {
  exec("INSERT INTO customers (id, name, city) VALUES (7, 'Gus', 'Oslo'), (8, 'Hal', 'Oslo')");
  int a = 0, b = 0, c = 0;
  std::unique_ptr<raw_client> holder = session("admin", admin_password, &a);
  std::unique_ptr<raw_client> deleter = session("admin", admin_password, &b);
  std::unique_ptr<raw_client> creator = session("writer", writer_password, &c);

  int held = holder->search(a, "customers", {"city=Oslo"});
  ASSERT_GT(held, 0);
  ASSERT_EQ(names(*holder, a, held), (std::vector<std::string>{"Alma Berg", "Alva Dahl", "Gus", "Hal"}));
  ASSERT_EQ(holder->move(a, held, 3).code, 8);  // Hal, record 8

  int doomed = deleter->search(b, "customers", {"id=8"});
  ASSERT_GT(doomed, 0);
  ASSERT_EQ(remove_record(*deleter, b, doomed).code, 8);

  int mine = creator->search(c, "customers", {"id=0"});
  ASSERT_GT(mine, 0);
  ASSERT_EQ(create(*creator, c, mine, creator->form(c, "customers")).code, 8);
  ASSERT_EQ(creator->set_value(c, mine, "name", "Cy").code, 8);
  ASSERT_EQ(creator->commit(c).code, 8);
  EXPECT_EQ(query("SELECT id > 8 FROM customers WHERE name = 'Cy'"), "1");

  // The holder's record 8 is gone: it reads nothing and deletes nothing.
  raw_reply read = holder->get(a, held, "name");
  EXPECT_EQ(read.code, reply_not_found);
  EXPECT_EQ(remove_record(*holder, a, held).code, reply_not_found);
  EXPECT_EQ(query("SELECT count(*) FROM customers WHERE name = 'Cy'"), "1");
  // Its other records are still its own.
  ASSERT_EQ(holder->move(a, held, 2).code, 8);
  EXPECT_EQ(holder->get(a, held, "name").blocks[2], "Gus");
}

// A program can still put a new record under an id a set holds: SQLite's
// next id after the highest record was deleted, or one it names. The set
// refuses that record instead of showing it as the one it found.
TEST_F(ServerIdentity, RecordAProgramPutsUnderAHeldIdIsNotTheSetsRecord) {
  struct reuse_case {
    const char *what;
    int victim;           // the record deleted and then reused
    const char *program;  // run with flag 0 and committed
  } cases[] = {
      {"SQLite's next id", 6, "INSERT INTO customers (name) VALUES ('Prog')"},
      {"an id named by the program", 3, "INSERT INTO customers (id, name) VALUES (3, 'Prog')"},
  };
  for (const reuse_case &rc : cases) {
    SCOPED_TRACE(rc.what);
    int a = 0, b = 0;
    std::unique_ptr<raw_client> holder = session("admin", admin_password, &a);
    std::unique_ptr<raw_client> other = session("admin", admin_password, &b);
    int held = holder->search(a, "customers", {"id=" + str(rc.victim)});
    ASSERT_GT(held, 0);
    int doomed = other->search(b, "customers", {"id=" + str(rc.victim)});
    ASSERT_GT(doomed, 0);
    ASSERT_EQ(remove_record(*other, b, doomed).code, 8);
    int any = other->search(b, "memos", {});
    ASSERT_GT(any, 0);
    ASSERT_EQ(other->call(313, {str(b), str(any), rc.program, "", "0"}).code, 8);
    ASSERT_EQ(other->commit(b).code, 8);
    ASSERT_EQ(query("SELECT id FROM customers WHERE name = 'Prog'"), str(rc.victim));

    struct use {
      const char *what;
      int code;
      std::vector<std::string> blocks;
      bool list;
    } uses[] = {
        {"read", 56, {str(a), str(held), "0", "name"}, false},
        {"set a value", 48, {"1", str(a), str(held), "city", "Taken"}, true},
        {"run a program on it", 313, {str(a), str(held), "SELECT :name", "", "1"}, false},
        {"subset", 314, {str(a), str(held), "orders"}, false},
        {"delete", 40, {str(a), str(held)}, false},
    };
    for (const use &u : uses) {
      SCOPED_TRACE(u.what);
      EXPECT_EQ(holder->call(u.code, u.blocks, u.list).code, reply_not_found);
    }
    holder->commit(a);
    EXPECT_EQ(query("SELECT count(*) FROM customers WHERE name = 'Prog' AND city IS NULL"), "1");
    // A search made now finds the new record as its own.
    int fresh = holder->search(a, "customers", {"name=Prog"});
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(holder->get(a, fresh, "name").blocks, (std::vector<std::string>{"3", "4", "Prog"}));
    exec("DELETE FROM customers WHERE name = 'Prog'");
  }
}

// The ids handed out are remembered in the database: a restarted server
// does not give out the id of a record deleted before.
TEST_F(ServerIdentity, RecordIdsStayFreshAcrossARestartAndARollback) {
  int a = 0;
  std::unique_ptr<raw_client> w = session("admin", admin_password, &a);
  int set = w->search(a, "memos", {});
  ASSERT_GT(set, 0);
  int form = w->form(a, "memos");
  // Ten records made and deleted again, the last one each time, which is
  // the id SQLite would hand out next.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(create(*w, a, set, form).code, 8);
    ASSERT_EQ(w->commit(a).code, 8);
    ASSERT_EQ(remove_record(*w, a, set).code, 8);
  }
  EXPECT_EQ(query("SELECT max(id) FROM memos"), "1");
  // A create rolled back (the client never commits; the session ends).
  ASSERT_EQ(create(*w, a, set, form).code, 8);
  w->close();

  restart([](server_config &) {});
  w = session("writer", writer_password, &a);
  set = w->search(a, "memos", {});
  ASSERT_GT(set, 0);
  ASSERT_EQ(create(*w, a, set, w->form(a, "memos")).code, 8);
  ASSERT_EQ(w->set_value(a, set, "text", "new").code, 8);
  ASSERT_EQ(w->commit(a).code, 8);
  EXPECT_EQ(query("SELECT id FROM memos WHERE text = 'new'"), "12");
}

// A small file system of its own, mounted for the test and removed after.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(size_t bytes) : dir_("talvor-full-disk") {
    if (!dir_.ok()) return;
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs (needs root): ") + strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string &why() const { return why_; }
  const std::string &path() const { return dir_.path(); }

  // Writes a file until the file system is full. True when it filled.
  bool fill() {
    int fd = open((path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    char block[4096] = {0};
    bool full = false;
    for (;;) {
      ssize_t n = write(fd, block, sizeof block);
      if (n < 0) {
        full = errno == ENOSPC;
        break;
      }
    }
    close(fd);
    return full;
  }
  void empty() { unlink((path() + "/filler").c_str()); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

bool copy_file(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

// A's create cannot be committed (the disk is full), so it is rolled back;
// the row must leave A's set too, or A's later reads and deletes reach the
// record B makes next.
TEST_F(ServerIdentity, CreateWhoseCommitFailsLeavesTheSet) {
  SmallFileSystem disk(2u * 1024u * 1024u);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_TRUE(copy_file(shop_path(), disk.path() + "/shop.db"));
  std::string disk_dir = disk.path();
  restart([&](server_config &c) { c.data_dir = disk_dir; });

  int a = 0, b = 0;
  std::unique_ptr<raw_client> one = session("writer", writer_password, &a);
  std::unique_ptr<raw_client> two = session("writer", writer_password, &b);
  int set = one->search(a, "customers", {});
  ASSERT_GT(set, 0);
  ASSERT_EQ(create(*one, a, set, one->form(a, "customers")).code, 8);
  ASSERT_EQ(one->set_value(a, set, "name", "lost").code, 8);
  EXPECT_EQ(one->total(a, set).blocks, std::vector<std::string>{"7"});

  ASSERT_TRUE(disk.fill()) << "the file system did not fill";
  raw_reply commit = one->commit(a);
  EXPECT_EQ(commit.code, reply_database_error);
  disk.empty();

  int theirs = two->search(b, "customers", {"id=0"});
  ASSERT_GT(theirs, 0);
  ASSERT_EQ(create(*two, b, theirs, two->form(b, "customers")).code, 8);
  ASSERT_EQ(two->set_value(b, theirs, "name", "B's").code, 8);
  ASSERT_EQ(two->commit(b).code, 8);

  // A's set is what its search found; its records are still its own.
  EXPECT_EQ(one->total(a, set).blocks, std::vector<std::string>{"6"});
  EXPECT_EQ(names(*one, a, set), shop_names());
  EXPECT_EQ(one->move(a, set, 6).code, reply_out_of_range);
  one.reset();
  two.reset();
  // Nothing of the server holds a file on the mount when it goes.
  restart([&](server_config &c) { c.data_dir = dir_; });
}

}  // namespace
}  // namespace talvortest
