// 32 client processes of 1,000 mixed operations each against one
// talvor-server, with concurrent writes of the same records: no call fails
// other than by a documented refusal, every value read back is one some
// writer wrote whole, a change made by a server program in one statement
// loses no update, and the server's memory stays flat.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "inner.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const int clients = 32;
const int operations = 1000;

using talvortest::finish;
using talvortest::spawn;

// Kills a process left running when a check ends the test early.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Resident memory of a process in kB, from /proc; -1 when gone.
long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

std::string value_of(const std::string &address, const char *search, const char *field) {
  std::string a = address;
  if (TalvorConnect(&a[0]) != 1) return "no connection";
  int h =
      TalvorSearch((char *)"demo", (char *)"customers", 0, 0, (char *)search, (char *)"manager", (char *)"all-access");
  std::string v = "no record";
  if (h >= 0) {
    char *text = TalvorGetValue(h, (char *)field);
    v = text;
    free(text);
    TalvorClose(h);
  }
  TalvorDisconnect();
  return v;
}

TEST(Load, ThirtyTwoClientsOfAThousandOperations) {
  talvortest::TempDir dir("talvor-load");
  ASSERT_EQ(0, finish(spawn({TALVOR_SERVER_BINARY, "--init-demo", dir.path()}), 60));

  int out[2];
  ASSERT_EQ(0, pipe(out));
  pid_t server = spawn({TALVOR_SERVER_BINARY, "--data", dir.path(), "--port", "0"}, out[1]);
  Reaper reaper{server};
  close(out[1]);
  FILE *server_out = fdopen(out[0], "r");
  char line[256] = {0};
  ASSERT_NE(nullptr, fgets(line, sizeof line, server_out)) << "the server printed nothing";
  std::string address = line;
  ASSERT_EQ(0u, address.rfind("listening on ", 0)) << address;
  address = address.substr(13);
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();

  // The server's memory, sampled while the clients run.
  std::atomic<bool> running{true};
  std::vector<long> samples;
  std::thread sampler([&] {
    while (running) {
      samples.push_back(rss_kb(server));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  auto began = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; ++i)
    pids.push_back(spawn({TALVOR_LOAD_CLIENT_BINARY, address, std::to_string(i), std::to_string(operations),
                          dir.path() + "/client-" + std::to_string(i) + ".out"}));
  std::vector<int> statuses;
  for (pid_t p : pids) statuses.push_back(finish(p, 240));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  running = false;
  sampler.join();
  long after = rss_kb(server);

  // What the clients saw.
  std::set<std::string> written, read_back;
  long calls = 0, refused = 0, increments = 0, unsure = 0;
  for (int i = 0; i < clients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    EXPECT_EQ(0, statuses[i]);
    std::ifstream in(dir.path() + "/client-" + std::to_string(i) + ".out");
    std::string kind, rest;
    bool summary = false;
    while (in >> kind && std::getline(in, rest)) {
      std::istringstream fields(rest);
      if (kind == "W") {
        std::string id;
        fields >> id;
        written.insert(id);
      } else if (kind == "R") {
        std::string id;
        fields >> id;
        read_back.insert(id);
      } else if (kind == "S") {
        long c, r, f, t, inc, u;
        fields >> c >> r >> f >> t >> inc >> u;
        EXPECT_GE(c, operations);
        EXPECT_EQ(0, f) << "calls failed";
        EXPECT_EQ(0, t) << "values torn";
        calls += c;
        refused += r;
        increments += inc;
        unsure += u;
        summary = true;
      } else {
        ADD_FAILURE() << kind << rest;
      }
    }
    EXPECT_TRUE(summary);
  }
  for (const std::string &id : read_back) EXPECT_TRUE(written.count(id)) << "read " << id << ", which nobody wrote";

  // Every increment made in one statement on the server is counted once.
  long limit = atol(value_of(address, "id=5", "credit_limit").c_str());
  EXPECT_GE(limit, increments);
  EXPECT_LE(limit, increments + unsure);

  // Flat memory: the last quarter of the run holds no more than the second
  // quarter did, give or take (SQLite's caches fill up early).
  ASSERT_GE(samples.size(), 8u);
  size_t q = samples.size() / 4;
  long second = 0, last = 0;
  for (size_t i = q; i < 2 * q; ++i) second = std::max(second, samples[i]);
  for (size_t i = 3 * q; i < samples.size(); ++i) last = std::max(last, samples[i]);
  EXPECT_LE(last, second + std::max(8 * 1024L, second / 4)) << "server memory grew";
  printf(
      "load: %d clients, %ld calls (%ld refused changes), %.1f s; %ld increments (+%ld unsure), "
      "counted %ld; server RSS kB: first sample %ld, second quarter %ld, last quarter %ld, after %ld\n",
      clients, calls, refused, seconds, increments, unsure, limit, samples.front(), second, last, after);

  kill(server, SIGTERM);
  EXPECT_EQ(0, finish(server, 30));
  reaper.pid = -1;
  fclose(server_out);
}

}  // namespace
