// A talvor-server process on a demo application of its own, for the tests
// of several connections and threads: made with --init-demo in a scratch
// folder, started with --port 0, its address read from the first line it
// prints, and killed when the object goes.
#ifndef TALVOR_TESTS_CONN_DEMO_SERVER_H
#define TALVOR_TESTS_CONN_DEMO_SERVER_H

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace conntest {

// The demo customers in rowid order (server/demo.cpp).
const char *const demo_names[] = {"Anders Lindqvist", "Berit Holm",   "Carlos Mendes", "Dana Whitfield",
                                  "Emil Novak",       "Fatima Zahra", "Greta Olsen",   "Hugo Laurent"};
const int demo_customers = 8;

class DemoServer {
 public:
  explicit DemoServer(const char *prefix) : dir_(prefix) {}
  ~DemoServer() { stop(); }
  DemoServer(const DemoServer &) = delete;
  DemoServer &operator=(const DemoServer &) = delete;

  // Makes the demo application and starts the server on it; "" when all
  // went well, else what failed.
  std::string start() {
    if (!dir_.ok()) return "no scratch folder";
    // Its list of users would only clutter the test's output.
    int quiet = open("/dev/null", O_WRONLY);
    pid_t init = talvortest::spawn({TALVOR_SERVER_BINARY, "--init-demo", dir_.path()}, quiet);
    if (quiet >= 0) close(quiet);
    if (talvortest::finish(init, 60) != 0) return "--init-demo failed";
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    pid_ = talvortest::spawn({TALVOR_SERVER_BINARY, "--data", dir_.path(), "--port", "0"}, out[1]);
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[256] = {0};
    if (!out_ || !fgets(line, sizeof line, out_)) return "the server printed nothing";
    std::string text = line;
    if (text.rfind("listening on ", 0) != 0) return "unexpected first line: " + text;
    address_ = text.substr(13);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    return "";
  }

  // SIGTERM, then the exit status (0: a clean stop); -1 when it had to be
  // killed.
  int terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = talvortest::finish(pid_, 30);
    pid_ = -1;
    return status;
  }

  // Ends the server at once (also from another thread, to end calls that
  // hang on it).
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_) {
      fclose(out_);
      out_ = nullptr;
    }
  }

  const std::string &address() const { return address_; }
  const std::string &folder() const { return dir_.path(); }

 private:
  talvortest::TempDir dir_;
  pid_t pid_ = -1;
  FILE *out_ = nullptr;
  std::string address_;
};

}  // namespace conntest

#endif
