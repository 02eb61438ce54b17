// What clients can make the server hold or spend, each bound under its
// attack while another client is still served: replies nobody reads, a
// reader that takes a trickle, a flood of wrong passwords, searches and
// requests beyond the limits.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "login_pacing.h"
#include "users.h"
#include "server/server_fixture.h"
#include "sockio.h"

extern char **environ;

namespace talvortest {
namespace {

using ServerBounds = ReferenceServer;

typedef std::chrono::steady_clock clock_type;

long long millis_since(clock_type::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
}

// talvor-server run as a process of its own on a data directory, with
// command-line options; stopped with SIGTERM.
class server_process {
 public:
  server_process(const std::string &dir, std::vector<std::string> options) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {TALVOR_SERVER_BINARY, "--data", dir, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TALVOR_SERVER_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char ch;
    pollfd p = {out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 && ::read(out[0], &ch, 1) == 1)
      line.push_back(ch);
    close(out[0]);
    int notify = 0;
    if (sscanf(line.c_str(), "listening on 127.0.0.1:%d:%d", &port_, &notify) != 2) port_ = 0;
  }
  ~server_process() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  server_process(const server_process &) = delete;
  server_process &operator=(const server_process &) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A client through handshake, open and login on "shop" of the server at port.
std::unique_ptr<raw_client> session_on(int port, const std::string &user, const std::string &password, int *app) {
  std::unique_ptr<raw_client> c(new raw_client(port));
  *app = c->start("shop", user, password);
  EXPECT_GT(*app, 0) << "session for " << user;
  return c;
}

// Resident memory of a process, in bytes.
size_t resident_bytes(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  size_t kb = 0;
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "VmRSS:", 6) == 0) kb = strtoul(line + 6, nullptr, 10);
  fclose(f);
  return kb * 1024;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool memory_is_measurable = false;  // the sanitizers' own memory hides the figure
#else
const bool memory_is_measurable = true;
#endif

const size_t mb = 1024 * 1024;

// A session with memos row 2 current, its get request of the text sent and
// not read.
struct stalled_reader {
  std::unique_ptr<raw_client> client;
  int app = 0;
  int set = 0;
};

// Tries a write of customers row 2 until it goes through; how long it took,
// or -1 when it never did within limit_ms.
long long write_goes_through_within(raw_client &c, int app, int set, long long limit_ms) {
  clock_type::time_point start = clock_type::now();
  while (millis_since(start) < limit_ms) {
    if (c.set_value(app, set, "city", "Other").code == 8) {
      EXPECT_EQ(c.commit(app).code, 8);
      return millis_since(start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// ---- replies nobody reads ----

TEST_F(ServerBounds, PendingLargeRepliesStayWithinTheReplyMemory) {
  const size_t value_size = 16 * mb;
  const size_t budget = 48 * mb;
  exec("INSERT INTO memos VALUES (2, hex(zeroblob(" + std::to_string(value_size / 2) + ")))");
  // The replies stay pending while measured.
  server_process server(dir_, {"--reply-memory", std::to_string(budget / mb), "--send-timeout", "60000"});
  ASSERT_GT(server.port(), 0);
  int app = 0;
  {
    // Warm-up: one reader takes the value whole, so what the first fetch
    // costs once (caches, allocator pools) is in the baseline.
    std::unique_ptr<raw_client> warm = session_on(server.port(), "reader", reader_password, &app);
    int set = warm->search(app, "memos", {"id=2"});
    ASSERT_GT(set, 0);
    raw_reply v = warm->get(app, set, "text");
    ASSERT_EQ(v.code, 57);
    ASSERT_EQ(v.blocks[2].size(), value_size);
  }
  size_t before = resident_bytes(server.pid());

  const int readers = 16;
  std::vector<stalled_reader> stalled(readers);
  for (stalled_reader &r : stalled) {
    r.client = session_on(server.port(), "reader", reader_password, &r.app);
    r.set = r.client->search(r.app, "memos", {"id=2"});
    ASSERT_GT(r.set, 0);
    ASSERT_TRUE(r.client->send(56, {std::to_string(r.app), std::to_string(r.set), "0", "text"}));
  }
  // Every request answered or stuck in its send by then.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  size_t peak = 0;
  for (int i = 0; i < 10; ++i) {
    size_t now = resident_bytes(server.pid());
    if (now > peak) peak = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  size_t growth = peak > before ? peak - before : 0;
  printf(
      "[ figure ] %d readers of a %zu MB value, not reading: the server's resident memory"
      " grew %zu MB (reply memory %zu MB)\n",
      readers, value_size / mb, growth / mb, budget / mb);

  // Another client is served meanwhile.
  int app2 = 0;
  std::unique_ptr<raw_client> other = session_on(server.port(), "reader", reader_password, &app2);
  int set2 = other->search(app2, "customers", {"id=3"});
  ASSERT_GT(set2, 0);
  raw_reply name = other->get(app2, set2, "name");
  EXPECT_EQ(name.code, 57);

  if (memory_is_measurable) {
    EXPECT_LT(growth, budget + 32 * mb);
  }

  // What each stalled reader got: the value whole, or a refusal, and its
  // session goes on either way.
  int sent = 0;
  for (stalled_reader &r : stalled) {
    raw_reply v = r.client->read();
    ASSERT_TRUE(v.ok);
    if (v.code == 57) {
      ++sent;
      ASSERT_EQ(v.blocks.size(), 3u);
      EXPECT_EQ(v.blocks[2].size(), value_size);
    } else {
      EXPECT_EQ(v.code, 102);
      EXPECT_EQ(v.count, 1);  // the reason
    }
    EXPECT_EQ(r.client->total(r.app, r.set).code, 8);
  }
  printf("[ figure ] %d of %d readers were sent the value, the others refused 102\n", sent, readers);
  EXPECT_GE(sent, 1);
  EXPECT_LE(static_cast<size_t>(sent), budget / value_size);
}

// ---- a reply taken in slowly or not at all ----

TEST_F(ServerBounds, TransactionLimitFreesTheWriteLockWhileAReplyIsStuck) {
  // More than the connection's buffers take in.
  exec("INSERT INTO memos VALUES (2, hex(zeroblob(" + std::to_string(16 * mb) + ")))");
  // Only the transaction limit can free the lock in time.
  server_process server(dir_, {"--transaction-timeout", "1000", "--send-timeout", "60000"});
  ASSERT_GT(server.port(), 0);
  int app = 0, app2 = 0;
  std::unique_ptr<raw_client> holder = session_on(server.port(), "writer", writer_password, &app);
  int set = holder->search(app, "customers", {"id=1"});
  ASSERT_GT(set, 0);
  ASSERT_EQ(holder->set_value(app, set, "city", "Held").code, 8);
  clock_type::time_point began = clock_type::now();
  int memo = holder->search(app, "memos", {"id=2"});
  ASSERT_GT(memo, 0);
  ASSERT_TRUE(holder->send(56, {std::to_string(app), std::to_string(memo), "0", "text"}));

  std::unique_ptr<raw_client> other = session_on(server.port(), "writer", writer_password, &app2);
  int set2 = other->search(app2, "customers", {"id=2"});
  ASSERT_GT(set2, 0);
  long long waited = write_goes_through_within(*other, app2, set2, 15000);
  long long since_change = millis_since(began);
  printf("[ figure ] the other writer %s the lock %lld ms after the change (limit 1000 ms)\n",
         waited >= 0 ? "got" : "still lacked", since_change);
  ASSERT_GE(waited, 0) << "the write lock stayed held while the reply was stuck";
  EXPECT_LT(since_change, 1000 + 5000);
  EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Oslo");
}

TEST_F(ServerBounds, ReaderOfATrickleLosesItsSessionAtTheReplyDeadline) {
  const int deadline_ms = 1500;
  exec("INSERT INTO memos VALUES (2, hex(zeroblob(" + std::to_string(16 * mb) + ")))");
  // No transaction limit: only the end of the session frees the lock.
  server_process server(dir_, {"--transaction-timeout", "0", "--send-timeout", std::to_string(deadline_ms)});
  ASSERT_GT(server.port(), 0);
  int app = 0, app2 = 0;
  std::unique_ptr<raw_client> holder = session_on(server.port(), "writer", writer_password, &app);
  int set = holder->search(app, "customers", {"id=1"});
  ASSERT_GT(set, 0);
  ASSERT_EQ(holder->set_value(app, set, "city", "Held").code, 8);
  int memo = holder->search(app, "memos", {"id=2"});
  ASSERT_GT(memo, 0);
  clock_type::time_point asked = clock_type::now();
  ASSERT_TRUE(holder->send(56, {std::to_string(app), std::to_string(memo), "0", "text"}));

  // 4 KB every 20 ms: progress all the time, 32 MB would take minutes.
  std::atomic<bool> stop{false};
  std::atomic<long long> taken{0};
  std::thread trickle([&] {
    char buf[4096];
    int fd = holder->descriptor();
    while (!stop) {
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
      if (n > 0) taken += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::unique_ptr<raw_client> other = session_on(server.port(), "writer", writer_password, &app2);
  int set2 = other->search(app2, "customers", {"id=2"});
  ASSERT_GT(set2, 0);
  long long waited = write_goes_through_within(*other, app2, set2, 15000);
  long long since_asked = millis_since(asked);
  stop = true;
  trickle.join();
  printf(
      "[ figure ] a reader taking a trickle (%lld KB taken): its lock was %s %lld ms after"
      " its request (reply deadline %d ms)\n",
      taken.load() / 1024, waited >= 0 ? "free" : "still held", since_asked, deadline_ms);
  ASSERT_GE(waited, 0) << "a trickling reader kept its session and its lock";
  EXPECT_GT(taken.load(), 0);
  EXPECT_LT(since_asked, deadline_ms + 5000);
  EXPECT_EQ(query("SELECT city FROM customers WHERE id = 1"), "Oslo");
}

// The options of these bounds: a value out of range keeps the server from
// starting; one in range lets it serve, and acts.
TEST_F(ServerBounds, BoundsOptionsAreCheckedAtStart) {
  struct option_case {
    std::vector<std::string> options;
    bool serves;
  } cases[] = {
      {{"--send-timeout", "0", "--reply-memory", "1", "--login-burst", "1", "--login-interval", "1", "--login-waiting",
        "0"},
       true},
      {{"--send-timeout", "-1"}, false},
      {{"--reply-memory", "0"}, false},
      {{"--reply-memory", "many"}, false},
      {{"--login-burst", "0"}, false},
      {{"--login-interval", "0"}, false},
      {{"--login-waiting", "-1"}, false},
      {{"--login-waiting"}, false},
  };
  // Values of 2 MB and 512 KB, for 1 MB of reply memory.
  exec("INSERT INTO memos VALUES (2, hex(zeroblob(1048576))), (3, hex(zeroblob(262144)))");
  for (const option_case &oc : cases) {
    SCOPED_TRACE(oc.options[0] + " " + (oc.options.size() > 1 ? oc.options[1] : ""));
    server_process server(dir_, oc.options);
    EXPECT_EQ(server.port() > 0, oc.serves);
    if (server.port() <= 0) continue;
    // A value larger than the whole reply memory can never be sent; the
    // session goes on, and a value that fits is sent.
    int app = 0;
    std::unique_ptr<raw_client> c = session_on(server.port(), "reader", reader_password, &app);
    int too_large = c->search(app, "memos", {"id=2"});
    int fits = c->search(app, "memos", {"id=3"});
    ASSERT_GT(too_large, 0);
    ASSERT_GT(fits, 0);
    EXPECT_EQ(c->get(app, too_large, "text").code, 102);
    raw_reply v = c->get(app, fits, "text");
    EXPECT_EQ(v.code, 57);
    EXPECT_EQ(v.blocks.size() == 3 ? v.blocks[2].size() : 0u, 512u * 1024u);
  }
}

// ---- wrong passwords ----

TEST_F(ServerBounds, FailedLoginFloodIsPacedWhileAnHonestLoginGoesThrough) {
  const int burst = 4, interval_ms = 500;
  restart([&](server_config &c) {
    c.login_burst = burst;
    c.login_interval_ms = interval_ms;
    c.login_waiting = 4;
    // Unknown users cost a hash of this size, like a real check.
    c.password_memory = 1 * mb;
    c.password_ops = 2;
  });
  const char *sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  const int per_source = 4;
  const int flood_ms = 4000;
  long long hashes_before = server_password_hashes(server_);

  std::atomic<bool> stop{false};
  std::atomic<long> attempts{0}, admitted{0};
  std::vector<std::thread> flood;
  for (const char *source : sources) {
    for (int k = 0; k < per_source; ++k) {
      flood.emplace_back([&, source, k] {
        raw_client c(port_, source, 10, true);
        if (!c.handshake()) return;
        int app = c.open_application("shop");
        if (app <= 0) return;
        for (long n = 0; !stop; ++n) {
          // Half aim at one real user, half at names that do not exist.
          std::string user = k % 2 == 0 ? "admin" : "nobody" + std::to_string(n);
          raw_reply r = c.login(app, user, "wrong password");
          if (!r.ok) return;
          ++attempts;
          if (r.code == 8) ++admitted;
          // A little pause, so the flood does not take the test machine's
          // cores from the server.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
  }
  clock_type::time_point flood_began = clock_type::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  clock_type::time_point t = clock_type::now();
  raw_client honest(port_, "127.0.0.9", 10, true);
  int app = honest.start("shop", "writer", writer_password);
  long long honest_ms = millis_since(t);
  int set = app > 0 ? honest.search(app, "customers", {"id=1"}) : -1;

  long long left = flood_ms - millis_since(flood_began);
  if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
  stop = true;
  for (std::thread &th : flood) th.join();
  long long flood_took = millis_since(flood_began);
  long long hashes = server_password_hashes(server_) - hashes_before;
  // Each source: its burst, one per interval, and its checks that were
  // under way at once; the honest login one more.
  long long bound =
      static_cast<long long>(sizeof sources / sizeof sources[0]) * (burst + flood_took / interval_ms + per_source) + 1;
  printf(
      "[ figure ] flood of %ld wrong logins from %zu addresses in %lld ms: %lld password"
      " hashes (bound %lld); the honest login took %lld ms\n",
      attempts.load(), sizeof sources / sizeof sources[0], flood_took, hashes, bound, honest_ms);
  EXPECT_GT(app, 0) << "the honest login was refused";
  EXPECT_GT(set, 0);
  EXPECT_LT(honest_ms, 3000);
  EXPECT_EQ(admitted.load(), 0);
  EXPECT_LE(hashes, bound);
  EXPECT_GT(attempts.load(), bound) << "the flood was too slow to show anything";
}

// A flood that holds every session slot (as 64 wrong-password sessions do
// at the default --max-clients) still lets an honest client in: its
// handshake takes the slot of a session that only failed its logins.
// Sessions that logged in, or never failed, keep their slots.
TEST_F(ServerBounds, FloodHoldingEverySlotYieldsOneToAnHonestClient) {
  const int slots = 4;
  restart([&](server_config &c) {
    c.max_clients = slots;
    c.password_memory = 1 * mb;
    c.password_ops = 2;
  });
  // One slot to a client that logged in, one to a client that only greeted:
  // neither may be taken.
  raw_client kept(port_, "127.0.0.6", 10, true);
  int kept_app = kept.start("shop", "reader", reader_password);
  ASSERT_GT(kept_app, 0);
  raw_client quiet(port_, "127.0.0.7", 10, true);
  ASSERT_TRUE(quiet.handshake());
  // The rest go to a flood that keeps failing.
  std::vector<std::unique_ptr<raw_client>> flood;
  for (int k = 0; k < slots - 2; ++k) {
    flood.emplace_back(new raw_client(port_, "127.0.0.2", 10, true));
    ASSERT_TRUE(flood.back()->handshake());
    int app = flood.back()->open_application("shop");
    ASSERT_GT(app, 0);
    for (int n = 0; n < 2 + k; ++n) ASSERT_EQ(flood.back()->login(app, "admin", "wrong").code, 95);
  }

  // Every slot is held: two honest newcomers each take a flood session's,
  // the one that failed most first.
  std::vector<std::unique_ptr<raw_client>> honest;
  for (int h = 0; h < 2; ++h) {
    SCOPED_TRACE(h);
    clock_type::time_point t = clock_type::now();
    honest.emplace_back(new raw_client(port_, "127.0.0.9", 10, true));
    int app = honest.back()->start("shop", "writer", writer_password);
    long long took = millis_since(t);
    printf("[ figure ] honest login %d with every slot held: %lld ms\n", h, took);
    EXPECT_GT(app, 0) << "the honest client was kept out";
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(flood[static_cast<size_t>(1 - h)]->closed_by_server(5));
  }
  // The sessions that never failed still work.
  EXPECT_EQ(kept.total(kept_app, kept.search(kept_app, "customers", {})).code, 8);
  EXPECT_EQ(quiet.open_application("shop") > 0, true);
  // With no failing session left, a newcomer is refused as before.
  raw_client refused(port_, "127.0.0.9", 10, true);
  EXPECT_FALSE(refused.handshake());
}

// The pacing itself. With a long interval no permit comes back within the
// test, so only the burst, the waiting limit and failures count.
TEST(LoginPacing, OnlyFailedChecksUsePermitsOfTheirAddressAndUser) {
  login_pacing pacing;
  login_pacing_settings st;
  st.burst = 2;
  st.interval_ms = 3600000;
  st.waiting = 0;  // refused at once without a permit
  pacing.configure(st);
  // Matches use no permit, however many are under way at once.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pacing.enter("a1", "u1"));
  for (int i = 0; i < 10; ++i) pacing.leave("a1", "u1", true);
  // Two failures use up the burst of address a1 and of user u1.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pacing.enter("a1", "u1"));
    pacing.leave("a1", "u1", false);
  }
  struct key_case {
    const char *address;
    const char *user;
    bool admitted;
  } cases[] = {
      {"a1", "u1", false},  // both spent
      {"a1", "u2", false},  // its address spent
      {"a2", "u1", false},  // its user spent
      {"a2", "u2", true},   // neither
  };
  for (const key_case &kc : cases) {
    SCOPED_TRACE(std::string(kc.address) + " " + kc.user);
    bool in = pacing.enter(kc.address, kc.user);
    EXPECT_EQ(in, kc.admitted);
    if (in) pacing.leave(kc.address, kc.user, true);
  }
}

TEST(LoginPacing, AFailedKeyWaitsForItsNextPermitAndStopEndsTheWait) {
  login_pacing pacing;
  login_pacing_settings st;
  st.burst = 1;
  st.interval_ms = 300;
  st.waiting = 1;
  pacing.configure(st);
  ASSERT_TRUE(pacing.enter("a", "u"));
  pacing.leave("a", "u", false);
  // The next check of address a waits about one interval for its permit.
  std::atomic<long long> waited_ms{-1};
  std::thread second([&] {
    clock_type::time_point t = clock_type::now();
    if (pacing.enter("a", "u")) waited_ms = millis_since(t);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(pacing.enter("a", "other")) << "beyond the waiting limit of its address";
  second.join();
  EXPECT_GE(waited_ms.load(), 150);
  EXPECT_LT(waited_ms.load(), 3000);

  // Checks under way together that all fail put the key into debt: ten
  // failures, and the next permit is hours away; a stop ends the wait.
  st.interval_ms = 3600000;
  pacing.configure(st);
  for (int i = 0; i < 10; ++i) pacing.leave("b", "v", false);
  std::atomic<int> admitted{-1};
  std::thread third([&] { admitted = pacing.enter("b", "v") ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(admitted.load(), -1);
  pacing.stop();
  third.join();
  EXPECT_EQ(admitted.load(), 0);
}

// Hash turns go in the order they were asked for, so a login waits only
// for those that came before it, never for a flood that came after.
TEST(PasswordHashing, TurnsGoInTheOrderTheyWereAskedFor) {
  hashing_turns turns(1);
  turns.take();
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.emplace_back([&, i] {
      turns.take();
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
      }
      turns.give_back();
    });
    // Each is waiting before the next asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  turns.give_back();
  for (std::thread &t : waiting) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(turns.taken(), 5);
}

// ---- searches and requests beyond the limits ----

TEST_F(ServerBounds, SearchItemsUpToTheLimitAreAcceptedBeyondItRefused) {
  int app = 0;
  std::unique_ptr<raw_client> c = session("reader", reader_password, &app);
  struct items_case {
    size_t items;
    int code;
    const char *count;  // of the records found, when found
  } cases[] = {{1, 8, "2"}, {1000, 8, "2"}, {1001, 102, ""}, {10000, 102, ""}};
  for (const items_case &ic : cases) {
    SCOPED_TRACE(ic.items);
    // Every item must hold: all but the last match every record.
    std::vector<std::string> items(ic.items - 1, "id>0");
    items.push_back("city=Oslo");
    raw_reply r;
    c->search(app, "customers", items, &r);
    ASSERT_TRUE(r.ok) << "the session ended";
    EXPECT_EQ(r.code, ic.code);
    if (ic.code == 8) {
      EXPECT_EQ(r.blocks.empty() ? "" : r.blocks[0], ic.count);
    }
    // The session goes on.
    raw_reply after;
    EXPECT_GT(c->search(app, "customers", {"city=Lund"}, &after), 0);
    EXPECT_EQ(after.blocks.empty() ? "" : after.blocks[0], "1");
  }
  // Sort items under the same limit.
  int set = c->search(app, "customers", {});
  ASSERT_GT(set, 0);
  for (size_t n : {size_t{1000}, size_t{1001}}) {
    SCOPED_TRACE(n);
    std::vector<std::string> blocks = {std::to_string(app), std::to_string(set), std::to_string(n)};
    blocks.insert(blocks.end(), n, "name:-1");
    raw_reply r = c->call(85, blocks);
    ASSERT_TRUE(r.ok) << "the session ended";
    EXPECT_EQ(r.code, n <= 1000 ? 8 : 102);
    EXPECT_EQ(c->total(app, set).code, 8);
  }
}

TEST_F(ServerBounds, RequestOverItsLimitsIsRefusedAndTheSessionGoesOn) {
  int app = 0;
  std::unique_ptr<raw_client> c = session("reader", reader_password, &app);
  const size_t max_bytes = 64 * mb;
  std::string a = std::to_string(app);
  struct request_case {
    const char *what;
    std::vector<std::string> blocks;  // a form lookup: application, then the name
    bool list;
    int code;
  } cases[] = {
      // Payload bytes count with their NUL.
      {"64 MB exactly", {a, std::string(max_bytes - a.size() - 2, 'f')}, false, 43},
      {"one byte over 64 MB", {a, std::string(max_bytes - a.size() - 1, 'f')}, false, 102},
      {"10000 blocks", std::vector<std::string>(10000, "x"), false, 94},
      {"10001 blocks", std::vector<std::string>(10001, "x"), false, 102},
      {"a list of 10001 blocks", std::vector<std::string>(10001, "x"), true, 102},
  };
  for (const request_case &rc : cases) {
    SCOPED_TRACE(rc.what);
    raw_reply r = c->call(75, rc.blocks, rc.list);
    ASSERT_TRUE(r.ok) << "the session ended";
    EXPECT_EQ(r.code, rc.code);
    EXPECT_GT(c->form(app, "customers"), 0) << "the session is out of step";
  }
}

}  // namespace
}  // namespace talvortest
