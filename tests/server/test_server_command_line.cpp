// Start-up checks of the talvor-server executable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/server_fixture.h"

// Declared here so posix_spawn hands the server the same environment this test process runs with.
extern char **environ;

namespace talvortest {
namespace {

#ifdef TALVOR_SERVER_BINARY

// Result of one run of the server binary; run_server returns it with its defaults (exited false,
// status -1, err empty) when the pipe or the spawn fails.
struct outcome {
  // A server that is still running when the time limit ends is killed, so a test can treat "not
  // exited" as "it started serving".
  bool exited = false;  // false: still running after the wait, then killed
  // Stays -1 when the process was killed or ended by a signal, since only a normal exit sets it.
  int status = -1;      // exit status when it exited
  std::string err;      // what it wrote to standard error
};

// Runs talvor-server with args for at most limit_ms.
outcome run_server(std::vector<std::string> args, int limit_ms = 5000) {
  outcome o;
  int errp[2];
  if (pipe(errp) != 0) return o;
  // The server's standard output goes here so that only standard error is captured.
  int devnull = open("/dev/null", O_WRONLY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 2 becomes the pipe's write end and descriptor 1 becomes /dev/null,
  // and the read end is closed so only the parent holds it.
  posix_spawn_file_actions_adddup2(&actions, errp[1], 2);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_addclose(&actions, errp[0]);
  // The binary path goes first so it becomes argv[0]; args is a by-value copy, so the caller's
  // vector is unchanged.
  args.insert(args.begin(), TALVOR_SERVER_BINARY);
  std::vector<char *> argv;
  // The pointers refer into the strings of args, which outlives the spawn call below.
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, TALVOR_SERVER_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the write end so that, once the child ends, reading the pipe
  // reaches end of file.
  close(errp[1]);
  close(devnull);
  if (rc != 0) {
    close(errp[0]);
    return o;
  }
  // The child is checked every 20 ms until the deadline; with limit_ms 500 that is about 25
  // checks.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      o.exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child still running is killed and then reaped, so no zombie is left behind.
  if (!o.exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    o.status = WEXITSTATUS(status);
  }
  char buf[512];
  pollfd p = {errp[0], POLLIN, 0};
  // Drains what the child wrote, stopping at end of file, on a read error, or when no data arrives
  // within 100 ms.
  while (poll(&p, 1, 100) == 1) {
    ssize_t n = ::read(errp[0], buf, sizeof buf);
    if (n <= 0) break;
    o.err.append(buf, static_cast<size_t>(n));
  }
  close(errp[0]);
  return o;
}

using ServerCommandLine = ReferenceServer;

// A missing path and a path to a plain file must each make the server exit with status 2 and name
// both the path and the reason on standard error.
TEST_F(ServerCommandLine, DataDirectoryThatCannotServeIsRefused) {
  std::string file = dir_ + "/plain-file";
  exec("SELECT 1");  // shop.db exists; make a plain file beside it
  FILE *f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  struct dir_case {
    std::string what;
    std::string dir;
    const char *message;
  } cases[] = {
      {"missing", dir_ + "/no-such-dir", "does not exist"},
      {"a file", file, "is not a directory"},
  };
  for (const dir_case &dc : cases) {
    SCOPED_TRACE(dc.what);
    outcome o = run_server({"--data", dc.dir, "--port", "0"});
    EXPECT_TRUE(o.exited) << "served a directory it cannot use";
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(dc.dir), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(dc.message), std::string::npos) << o.err;
  }
  remove(file.c_str());
}

// The same check through the in-process server: start_server gives a null server and an error
// text.
TEST_F(ServerCommandLine, InProcessServerRefusesAMissingDirectory) {
  server_config c = config_;
  c.data_dir = dir_ + "/no-such-dir";
  std::string error;
  talvor_server *s = start_server(c, &error);
  EXPECT_EQ(s, nullptr);
  stop_server(s);
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

TEST_F(ServerCommandLine, UnreadableDataDirectoryIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  std::string locked = dir_ + "/locked";
  // Mode 0 gives nobody read access, which is why the test is skipped for the superuser.
  ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
  outcome o = run_server({"--data", locked, "--port", "0"});
  // Removed at once, before the expectations run.
  rmdir(locked.c_str());
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("cannot be read"), std::string::npos) << o.err;
}

TEST_F(ServerCommandLine, InitDemoCreatesAMissingDirectory) {
  std::string outer = dir_ + "/new";
  std::string inner = outer + "/demo-data";
  // Neither level of the path exists yet, so --init-demo has to create the parent as well.
  outcome o = run_server({"--init-demo", inner});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0) << o.err;
  struct stat st;
  EXPECT_EQ(stat((inner + "/demo.db").c_str(), &st), 0);
  // And the server then serves it.
  outcome served = run_server({"--data", inner, "--port", "0"}, 500);
  EXPECT_FALSE(served.exited) << served.err;
  // The SQLite write-ahead log files may be left next to the database; all of them go, because
  // rmdir only removes empty directories.
  for (const char *leftover : {"/demo.db", "/demo.db-wal", "/demo.db-shm"}) remove((inner + leftover).c_str());
  rmdir(inner.c_str());
  rmdir(outer.c_str());
}

// An accepted bound must leave the server running after 500 ms; a rejected one must end it with
// status 2 and the option error.
TEST_F(ServerCommandLine, RowBoundsTakeWholePositiveNumbers) {
  struct option_case {
    std::vector<std::string> options;
    bool accepted;
  } cases[] = {
      {{"--max-session-rows", "10", "--max-rows", "1000"}, true},
      {{"--max-session-rows", "0"}, false},
      {{"--max-rows", "-5"}, false},
      {{"--max-rows", "12x"}, false},
      {{"--max-session-rows"}, false},
  };
  for (const option_case &oc : cases) {
    // The last case has no value, hence the size check.
    SCOPED_TRACE(oc.options[0] + " " + (oc.options.size() > 1 ? oc.options[1] : ""));
    std::vector<std::string> args = {"--data", dir_, "--port", "0"};
    args.insert(args.end(), oc.options.begin(), oc.options.end());
    outcome o = run_server(args, 500);
    if (oc.accepted) {
      EXPECT_FALSE(o.exited) << o.err;
    } else {
      EXPECT_TRUE(o.exited);
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err.find("bad or incomplete option"), std::string::npos) << o.err;
    }
  }
}

#endif

}  // namespace
}  // namespace talvortest
