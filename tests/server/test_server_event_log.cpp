// talvor-server --verbose: a line on standard error for each connection,
// login, refusal and end of a session; without it, nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/server_fixture.h"

// environ is handed to posix_spawn so the server runs with this test's environment.
extern char **environ;

namespace talvortest {
namespace {

#ifdef TALVOR_SERVER_BINARY

// Reads what fd has until it ends or stays silent for wait_ms.
std::string drain(int fd, int wait_ms) {
  std::string out;
  char buf[4096];
  pollfd p = {fd, POLLIN, 0};
  // poll returns 1 only when fd is readable or hung up; a timeout or an error ends the loop, so a
  // writer that keeps the pipe open costs at most wait_ms of silence.
  while (poll(&p, 1, wait_ms) == 1) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    // read returns 0 once every write end is closed, which ends the text.
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// talvor-server on the fixture's data with extra options, its standard
// output and error on pipes; stop() ends it with SIGTERM and returns what
// it wrote to standard error.
class spawned_server {
 public:
  // If a pipe or the spawn fails, port_ stays 0, and the tests' ASSERT_GT on port() stops them.
  spawned_server(const std::string &dir, const std::vector<std::string> &options) {
    if (pipe(out_) != 0 || pipe(err_) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_[1], 2);
    // The child's copies of the read ends are closed, so only this process reads the pipes.
    posix_spawn_file_actions_addclose(&actions, out_[0]);
    posix_spawn_file_actions_addclose(&actions, err_[0]);
    std::vector<std::string> args = {TALVOR_SERVER_BINARY, "--data", dir, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char *> argv;
    // &a[0] gives the writable char pointers argv needs; args lives until posix_spawn returns.
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TALVOR_SERVER_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write ends so that reads see end of file once the server has gone.
    close(out_[1]);
    close(err_[1]);
    if (pid_ < 0) return;
    std::string line;
    char ch;
    pollfd p = {out_[0], POLLIN, 0};
    // Standard output is read one byte at a time up to the first newline, with each byte awaited
    // at most 10 seconds, so nothing past that line is consumed.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1 && ::read(out_[0], &ch, 1) == 1)
      line.push_back(ch);
    int notify = 0;
    if (sscanf(line.c_str(), "listening on 127.0.0.1:%d:%d", &port_, &notify) != 2) port_ = 0;
  }
  ~spawned_server() { stop(); }

  int port() const { return port_; }

  // SIGTERM first, then up to 100 checks 50 ms apart (about 5 s) before SIGKILL; standard error is
  // drained only after the child is reaped, so the text is complete. Later calls return the saved
  // text because pid_ is then -1.
  std::string stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      bool exited = false;
      for (int i = 0; i < 100 && !exited; ++i) {
        exited = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!exited) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
      err_text_ = drain(err_[0], 1000);
      close(out_[0]);
      close(err_[0]);
    }
    return err_text_;
  }

 private:
  pid_t pid_ = -1;
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  int port_ = 0;
  std::string err_text_;
};

// One session with a login, a refused login and a refused read, ended by
// the client.
void refused_session(int port) {
  // The server answers the misspelled field with 97 and the stranger's login with 95, and after
  // command 1 it closes the connection.
  raw_client c(port);
  int app = c.start("shop", "writer", writer_password);
  ASSERT_GT(app, 0);
  int set = c.search(app, "customers", {});
  ASSERT_GT(set, 0);
  EXPECT_EQ(c.get(app, set, "nmae").code, 97);
  EXPECT_EQ(c.login(app, "mallory", "guess").code, 95);
  EXPECT_EQ(c.call(1, {}).code, 8);
  EXPECT_TRUE(c.closed_by_server());
}

// The line of log that holds every one of words, or "".
std::string line_with(const std::string &log, const std::vector<std::string> &words) {
  // A last line without a newline is still checked; an empty log gives "".
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    bool all = true;
    for (const std::string &w : words) all = all && line.find(w) != std::string::npos;
    if (all) return line;
    start = end + 1;
  }
  return std::string();
}

using ServerEventLog = ReferenceServer;

TEST_F(ServerEventLog, VerboseLogsEachEventOnALine) {
  // Both spellings of the option must give the same log.
  for (const char *flag : {"--verbose", "-v"}) {
    SCOPED_TRACE(flag);
    spawned_server server(dir_, {flag});
    ASSERT_GT(server.port(), 0);
    refused_session(server.port());
    std::string log = server.stop();

    std::string accepted = line_with(log, {"connection from 127.0.0.1"});
    ASSERT_FALSE(accepted.empty()) << log;
    size_t at = accepted.find("session ");
    ASSERT_NE(at, std::string::npos) << accepted;
    // The digits after "session " (8 characters) name the session: "session 12" becomes "session
    // 12:", which every event line below must contain.
    std::string session = "session " + std::to_string(atoi(accepted.c_str() + at + 8)) + ":";
    struct event {
      const char *what;
      std::vector<std::string> words;
    } events[] = {
        {"login", {session, "login", "user 'writer'", "application 'shop'", "level 1"}},
        {"refused login", {session, "login", "user 'mallory'", "application 'shop'", "refused"}},
        {"refusal", {session, "command 56", "refused with 97", "no field 'nmae' in form 'customers'"}},
        {"refusal of the login",
         {session, "command 167", "refused with 95", "user name or password not accepted for application 'shop'"}},
        {"end", {session, "ended"}},
    };
    for (const event &e : events) {
      SCOPED_TRACE(e.what);
      EXPECT_FALSE(line_with(log, e.words).empty()) << log;
    }
    // Replies carried out are not logged, nor are passwords.
    EXPECT_TRUE(line_with(log, {"command 54"}).empty()) << log;
    // "guess" is the refused password; neither it nor the writer's may appear anywhere in the log.
    EXPECT_EQ(log.find("guess"), std::string::npos) << log;
    EXPECT_EQ(log.find(writer_password), std::string::npos) << log;
  }
}

// Sessions refused at the same time each get whole lines.
TEST_F(ServerEventLog, LinesOfSessionsAtOnceStayWhole) {
  spawned_server server(dir_, {"--verbose"});
  ASSERT_GT(server.port(), 0);
  // 4 clients times 50 refusals expect 200 refusal lines.
  const int clients = 4, refusals = 50;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      raw_client c(server.port());
      int app = c.start("shop", "reader", reader_password);
      if (app <= 0) return;
      for (int i = 0; i < refusals; ++i) {
        // Field names differ per thread and refusal, so each refusal line is distinct.
        std::string field = "no_such_field_" + std::to_string(t) + "_" + std::to_string(i);
        // No session opened set 999, so command 56 on it is refused with 97; only those replies
        // are counted.
        if (c.call(56, {std::to_string(app), "999", "0", field}).code == 97) ++refused;
      }
      c.call(1, {});
    });
  }
  for (std::thread &th : threads) th.join();
  ASSERT_EQ(refused.load(), clients * refusals);
  std::string log = server.stop();
  int refusal_lines = 0;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // Even the last line must end with a newline; one without it was cut off.
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    std::string line = log.substr(start, end - start);
    // TIME session N: ...
    EXPECT_EQ(line.size() > 25 ? line.substr(23, 10) : std::string(), "Z session ") << line;
    if (line.find("refused with 97: set 999 is not open") != std::string::npos) ++refusal_lines;
    start = end + 1;
  }
  EXPECT_EQ(refusal_lines, clients * refusals) << log;
}

TEST_F(ServerEventLog, WithoutVerboseNothingIsLogged) {
  spawned_server server(dir_, {});
  ASSERT_GT(server.port(), 0);
  refused_session(server.port());
  // Without the option, standard error stays completely empty.
  EXPECT_EQ(server.stop(), "");
}

#endif

}  // namespace
}  // namespace talvortest
