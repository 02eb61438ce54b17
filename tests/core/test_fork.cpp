// A forked child of a connected process. The connection, its pipes and its
// thread belong to the parent: in the child every call that needs the
// server is refused with 18, nothing reaches the parent's pipes (not even
// bytes left in a stdio buffer, which exit() would flush), the child's
// disconnect leaves the parent's connection alone, and the child may make a
// connection of its own.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "channel.h"
#include "ops_fixture.h"
#include "request.h"

#ifdef __SANITIZE_ADDRESS__
// The child ends with exit() (whose flush of every stdio stream is part of
// what is tested); a leak check there would count the parent's objects that
// only the parent's threads, absent in the child, still point to.
extern "C" const char *__asan_default_options() { return "detect_leaks=0"; }
#endif
#ifdef __SANITIZE_THREAD__
// The child connects anew, so starts a thread after a fork of a process
// with threads: ThreadSanitizer allows that only when asked.
extern "C" const char *__tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace opstest {
namespace {

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's allocator keeps, in the child, a lock that one of the
// parent's threads held at the fork, so a thread the child starts may wait
// on it for ever: under it the child does not connect anew.
const bool child_may_start_threads = false;
#else
const bool child_may_start_threads = true;
#endif
const int parent_calls = 400;
const int child_calls = 400;

// What the child saw, sent to the parent through a pipe as one line per
// fault; the exit status is the number of faults (at most 100).
struct ChildReport {
  int fd;
  int faults = 0;
  void fault(const std::string &what) {
    ++faults;
    std::string line = what + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  return out;
}

// The child's part. Ends the process with exit(), so that stdio flushes
// whatever the child's copies of the streams still buffer.
[[noreturn]] void run_child(int report_fd, int h, const std::string &fresh_address) {
  ChildReport report{report_fd};
  for (int i = 0; i < child_calls && report.faults < 20; ++i) {
    int total = TalvorTotal(h);
    int code = TalvorError();
    if (total != -1 || code != talvor_err_not_connected)
      report.fault("count " + std::to_string(i) + ": " + std::to_string(total) + " with code " + std::to_string(code));
  }
  char *value = TalvorGetValue(h, const_cast<char *>("name"));
  if (TalvorError() != talvor_err_not_connected) report.fault("get value: code " + std::to_string(TalvorError()));
  free(value);
  TalvorSetValue(h, const_cast<char *>("name"), const_cast<char *>("x"));
  if (TalvorError() != talvor_err_not_connected) report.fault("set value: code " + std::to_string(TalvorError()));
  // No thread of the child serves a connection: there is nothing to end.
  TalvorDisconnect();
  if (TalvorError() != talvor_err_not_running) report.fault("disconnect: code " + std::to_string(TalvorError()));
  // A connection of its own works.
  Text address(fresh_address);
  if (!child_may_start_threads) {
    close(report_fd);
    exit(report.faults > 100 ? 100 : report.faults);
  }
  if (TalvorConnect(address.get()) != 1) {
    report.fault("fresh connect failed with code " + std::to_string(TalvorError()));
  } else {
    int total = TalvorTotal(h);
    if (total != 77 || TalvorError() != talvor_ok)
      report.fault("fresh count: " + std::to_string(total) + " with code " + std::to_string(TalvorError()));
    TalvorDisconnect();
    if (TalvorError() != talvor_ok) report.fault("fresh disconnect: code " + std::to_string(TalvorError()));
  }
  close(report_fd);
  exit(report.faults > 100 ? 100 : report.faults);
}

class ForkTest : public ConnectedTest {};

TEST_F(ForkTest, ChildIsRefusedAndTheParentKeepsItsConnection) {
  int h = make_entry(7, 11, 3);
  for (int i = 0; i < parent_calls; ++i) server().push(ok({std::to_string(5000 + i)}));
  // The child's own server, served by this process's threads.
  ScriptServer fresh;
  fresh.push(ok({"77"}));
  int report[2];
  ASSERT_EQ(0, pipe(report));

  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    run_child(report[1], h, fresh.address());
  }
  close(report[1]);

  // Both call at once: the parent's answers must all be its own.
  int wrong = 0;
  for (int i = 0; i < parent_calls && wrong < 5; ++i) {
    int total = TalvorTotal(h);
    int code = TalvorError();
    if (total != 5000 + i || code != talvor_ok) {
      ADD_FAILURE() << "parent call " << i << ": " << total << " with code " << code;
      ++wrong;
    }
  }
  std::string faults = read_all(report[0]);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw:\n" << faults;

  // The child has exited (its disconnect and exit behind it): the server saw
  // no disconnect, the parent's thread still serves, and calls still work.
  for (int code : server().codes()) EXPECT_NE(command_disconnect, code) << "a disconnect reached the server";
  EXPECT_EQ(1, server().open_command_connections());
  EXPECT_EQ(1, connection_serving());
  server().push(ok({"31"}));
  EXPECT_EQ(31, TalvorTotal(h));
  EXPECT_EQ(talvor_ok, TalvorError());
  // The child's own connection came and went.
  EXPECT_EQ(child_may_start_threads ? 1 : 0, fresh.command_connections());
  EXPECT_TRUE(fresh.wait_for_all_closed());
  free_slot(h);
}

// A fork while a request is only partly written: its first bytes wait in
// the stream's buffer, and the child's copy of that buffer must never reach
// the pipe, whether the child exits or disconnects.
TEST_F(ForkTest, ChildNeverFlushesTheParentsBufferedRequest) {
  const struct {
    const char *what;
    bool disconnect_first;
  } cases[] = {{"exit", false}, {"disconnect, then exit", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    server().clear();
    // A count announced with two blocks, of which one is written so far:
    // nothing has reached the pipe yet (the calls send_request makes).
    channel_begin_request(command_total, 2);
    channel_add_block("7");
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.disconnect_first) TalvorDisconnect();
      exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The parent finishes its request; the reply is its own and the stream
    // stays in step for the next one.
    server().push(ok({"12"}));
    channel_add_block("11");
    channel_end_request();
    int total = 0;
    EXPECT_TRUE(read_reply(reply_ok) && read_number(&total));
    EXPECT_EQ(12, total);
    int h = make_entry(7, 11, 3);
    server().push(ok({"13"}));
    EXPECT_EQ(13, TalvorTotal(h));
    EXPECT_EQ(talvor_ok, TalvorError());
    free_slot(h);
    std::vector<Request> requests = sent();
    ASSERT_EQ(2u, requests.size());
    expect_request(requests[0], command_total, 2, texts({"7", "11"}));
    expect_request(requests[1], command_total, 2, texts({"7", "11"}));
  }
}

}  // namespace
}  // namespace opstest
