// A server host that vanishes while a request of ours is still
// unacknowledged. Keep-alive probes wait while data is unacknowledged, so
// only the limit on unacknowledged data ends such a call; without it the
// kernel retransmits for about 15 minutes.
//
// The server runs in a network namespace of its own, reached over a veth
// pair from a second namespace where the client's connections are made.
// Taking the server's end of the link down makes its host vanish: nothing
// arrives there any more, and nothing (no reset, no error) comes back.
// Needs root to make the namespaces; skipped otherwise.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "comm_thread.h"
#include "ops_fixture.h"
#include "support/watchdog.h"

namespace opstest {
namespace {

// A generous bound on the about 30 seconds promised.
const int bound_seconds = 90;

int run(const std::string &command) {
  std::string quiet = command + " >/dev/null 2>&1";
  return system(quiet.c_str());
}

// Two namespaces joined by a veth pair: the client side 10.203.17.1, the
// server side 10.203.17.2. Removed again on destruction.
class LinkedNamespaces {
 public:
  LinkedNamespaces() {
    std::string tag = std::to_string(getpid());
    client_ = "tlvc" + tag;
    server_ = "tlvs" + tag;
    client_link_ = "tlv" + tag + "a";
    server_link_ = "tlv" + tag + "b";
    const std::string steps[] = {
        "ip netns add " + client_,
        "ip netns add " + server_,
        "ip link add " + client_link_ + " netns " + client_ + " type veth peer name " + server_link_ + " netns " +
            server_,
        "ip -n " + client_ + " addr add 10.203.17.1/30 dev " + client_link_,
        "ip -n " + server_ + " addr add 10.203.17.2/30 dev " + server_link_,
        "ip -n " + client_ + " link set " + client_link_ + " up",
        "ip -n " + server_ + " link set " + server_link_ + " up",
        "ip -n " + server_ + " link set lo up",  // the server stops by connecting to itself
    };
    for (const std::string &step : steps) {
      if (run(step) != 0) {
        failed_step_ = step;
        return;
      }
    }
    ok_ = true;
  }
  ~LinkedNamespaces() {
    run("ip netns del " + client_);
    run("ip netns del " + server_);
  }
  bool ok() const { return ok_; }
  const std::string &failed_step() const { return failed_step_; }
  const std::string &client() const { return client_; }
  const std::string &server() const { return server_; }
  // The server's host vanishes: its end of the link goes down.
  bool take_server_link_down() { return run("ip -n " + server_ + " link set " + server_link_ + " down") == 0; }

 private:
  std::string client_, server_, client_link_, server_link_, failed_step_;
  bool ok_ = false;
};

// Runs on the calling thread in the named namespace until destruction;
// threads started meanwhile (and the sockets they make) stay in it.
class InNamespace {
 public:
  explicit InNamespace(const std::string &name) {
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~InNamespace() {
    if (home_ >= 0) {
      if (setns(home_, CLONE_NEWNET) != 0) ADD_FAILURE() << "could not return to the test's namespace";
      close(home_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// A scriptable server started in a namespace, listening on every address of
// it. It stops by connecting to itself over loopback, so it is stopped from
// within the namespace too.
struct ServerIn {
  explicit ServerIn(const std::string &name) : name(name) {
    InNamespace in(name);
    if (in.ok()) server.reset(new ScriptServer());
  }
  ~ServerIn() {
    InNamespace in(name);
    server.reset();
  }
  std::string name;
  std::unique_ptr<ScriptServer> server;
};

// Shuts down this process's TCP sockets whose peer port is port: the
// watchdog's way to end a call that is still waiting.
void shut_down_connections_to(int port) {
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == dirfd(dir)) continue;
    sockaddr_in peer;
    socklen_t len = sizeof(peer);
    memset(&peer, 0, sizeof(peer));
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == port) shutdown(fd, SHUT_RDWR);
  }
  closedir(dir);
}

TEST(VanishedHost, AnUnacknowledgedRequestFailsWithin90Seconds) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  LinkedNamespaces net;
  if (!net.ok()) GTEST_SKIP() << "network namespaces cannot be made here: `" << net.failed_step() << "` failed";

  ServerIn served(net.server());
  ASSERT_TRUE(served.server) << "no server in the namespace";
  ScriptServer *server = served.server.get();
  std::string address = "10.203.17.2:" + std::to_string(server->port()) + ":" + std::to_string(server->notify_port());
  {
    InNamespace in(net.client());
    ASSERT_TRUE(in.ok());
    Text text(address);
    ASSERT_EQ(1, TalvorConnect(text.get())) << "no connection over the veth pair";
  }
  int h = make_entry(7, 11, 3);
  server->push(ok({"250"}));
  ASSERT_EQ(250, TalvorTotal(h)) << "the link does not carry calls";

  ASSERT_TRUE(net.take_server_link_down());
  server->push(ok({"251"}));  // never reaches the client
  int total = 0, code = 0;
  auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  bool in_time = talvortest::returns_within(
      bound_seconds,
      [&] {
        total = TalvorTotal(h);
        code = TalvorError();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      },
      [&] { shut_down_connections_to(server->port()); });
  if (in_time) {
    printf("[ figures  ] the call failed %.1f s after its request went unacknowledged (bound %d s)\n", seconds,
           bound_seconds);
  } else {
    printf("[ figures  ] the call was still waiting after %d s; ended by shutting its socket down\n", bound_seconds);
  }
  EXPECT_TRUE(in_time) << "the call waited past " << bound_seconds << " s";
  EXPECT_EQ(-1, total);
  EXPECT_EQ(talvor_err_unexpected_reply, code);

  free_slot(h);
  TalvorDisconnect();
  wait_for_threads_to_end(5000);
}

}  // namespace
}  // namespace opstest
