// Programs run by the tests as processes of their own (POSIX).
#ifndef TALVOR_TESTS_SUPPORT_PROCESS_H
#define TALVOR_TESTS_SUPPORT_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace talvortest {

// Starts args[0] with args, its standard output on stdout_fd when that is
// not -1. The child's pid, or -1.
inline pid_t spawn(const std::vector<std::string> &args, int stdout_fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (stdout_fd >= 0) dup2(stdout_fd, 1);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// pid's exit status (128 + the signal when a signal ended it) within
// `seconds`, or -1 after killing it.
inline int finish(pid_t pid, int seconds) {
  if (pid <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace talvortest

#endif
