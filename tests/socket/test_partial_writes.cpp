// Writes that the system takes a piece at a time. A send may take only part
// of what it is given: when a signal lands after some bytes went (a host
// that installs handlers without SA_RESTART), or when the peer reads a few
// bytes at a time through small buffers. write() must go on until every
// byte is gone, and reads must go on across interruptions, or the stream
// loses bytes in its middle without an error.
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "socket/loopback_pair.h"
#include "support/test_os.h"
#include "unisock.h"

using talvortest::LoopbackPair;
using talvortest::Transport;

namespace {

std::atomic<long> interruptions{0};
void note_interruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

// SIGUSR1 interrupts system calls (no SA_RESTART) while the object lives.
struct InterruptingSignal {
  struct sigaction previous;
  InterruptingSignal() {
    struct sigaction sa = {};
    sa.sa_handler = note_interruption;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &previous);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous, nullptr); }
};

// Aims SIGUSR1 at one thread every few tens of microseconds until stop().
class Interrupter {
 public:
  explicit Interrupter(long target) : target_(target), pacer_([this] { aim(); }) {}
  ~Interrupter() { stop(); }
  void stop() {
    done_ = true;
    if (pacer_.joinable()) pacer_.join();
  }

 private:
  void aim() {
    while (!done_ && syscall(SYS_tgkill, getpid(), target_, SIGUSR1) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  long target_;
  std::atomic<bool> done_{false};
  std::thread pacer_;
};

// Small kernel buffers on both ends, so a large write cannot go in one piece.
void shrink_buffers(socket_t *writer, socket_t *reader) {
  int small = 4096;
  setsockopt(static_cast<int>(writer->MyGetActual()), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(static_cast<int>(reader->MyGetActual()), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
}

enum class Interrupted { writer, reader };

struct PartialCase {
  Transport transport;
  Interrupted interrupted;
};

class PartialWriteTest : public ::testing::TestWithParam<PartialCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, PartialWriteTest,
                         ::testing::Values(PartialCase{Transport::tcp, Interrupted::writer},
                                           PartialCase{Transport::unix_domain, Interrupted::writer},
                                           PartialCase{Transport::tcp, Interrupted::reader},
                                           PartialCase{Transport::unix_domain, Interrupted::reader}),
                         [](const ::testing::TestParamInfo<PartialCase> &i) {
                           return std::string(talvortest::transport_name(i.param.transport)) +
                                  (i.param.interrupted == Interrupted::writer ? "InterruptedWriter"
                                                                              : "InterruptedReader");
                         });

}  // namespace

// One large write against a reader that takes a few hundred bytes at a
// time, with signals aimed at the writing or the reading thread. After the
// write the writer shuts the connection, so the reader sees exactly what
// was sent: every byte, in order, with nothing left out of the middle, and
// then the end.
TEST_P(PartialWriteTest, EveryByteArrivesInOrder) {
  LoopbackPair p(GetParam().transport);
  ASSERT_TRUE(p.ok());
  shrink_buffers(p.client, p.server);
  std::string sent(128 * 1024, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 131 + i / 251);

  InterruptingSignal handler;
  interruptions = 0;
  std::promise<long> writer_tid;
  auto writer = std::async(std::launch::async, [&] {
    writer_tid.set_value(talvortest::thread_id());
    int ok = p.client->write(sent.data(), sent.size());
    p.client->shutdown();
    return ok;
  });
  const long target =
      GetParam().interrupted == Interrupted::writer ? writer_tid.get_future().get() : talvortest::thread_id();
  Interrupter interrupter(target);

  // Exact reads (a blocking receive) alternate with timed ones (a wait,
  // then a receive), each a few hundred bytes: a slow reader, so the
  // writer's buffer fills and each of its sends takes only a part.
  std::string got;
  char piece[300];
  bool exact = true;
  while (got.size() < sent.size()) {
    size_t want = std::min(exact ? size_t{256} : sizeof(piece), sent.size() - got.size());
    long n = exact ? (p.server->read(piece, want) ? static_cast<long>(want) : -1) : p.server->read(piece, 1, want, 20);
    if (n <= 0) break;
    got.append(piece, static_cast<size_t>(n));
    exact = !exact;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  // Then the end of the stream, and nothing more.
  const long after_end = got.size() == sent.size() ? p.server->read(piece, 1, sizeof(piece), 20) : -1;
  interrupter.stop();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(writer.get(), 1) << "write failed with " << p.client->get_err();
  // Reads failed only at the end of the stream, never for a signal.
  EXPECT_EQ(after_end, -1);
  EXPECT_EQ(p.server->get_err(), unix_socket::broken_pipe) << "a read failed with " << p.server->get_err();
  printf("[ figures ] %ld signals landed; %zu of %zu bytes arrived\n", interruptions.load(), got.size(), sent.size());
  EXPECT_GT(interruptions.load(), 0);
  ASSERT_EQ(got.size(), sent.size()) << "bytes were dropped from the middle of the stream";
  EXPECT_TRUE(got == sent) << "the bytes arrived out of order";
}
