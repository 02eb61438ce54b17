// A connect that gave up (code 3) while its communications thread was still
// retrying a refusing server. Nobody waits for that thread any more: it must
// stop at its next step, not sit out its pauses between attempts, and give
// back its sockets and pipes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "inner.h"
#include "comm_thread.h"
#include "state.h"
#include "support/test_os.h"
#include "talvor/talvor.h"
#include "wire.h"

namespace {

TEST(AbandonedConnect, ThreadsAndDescriptorsComeBackSoonAfterTheConnectsGiveUp) {
  int port = -1;
  int refusing = talvortest::open_refusing_socket(&port);
  ASSERT_GE(refusing, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);
  // A sanitizer may start a thread of its own with the first thread the
  // process makes: that one belongs to the baseline.
  std::thread([] {}).join();
  // The capture holds a descriptor of its own: it is part of the baseline.
  testing::internal::CaptureStderr();
  const int threads = talvortest::thread_count();
  const int descriptors = talvortest::open_descriptors();
  ASSERT_GT(threads, 0);
  ASSERT_GT(descriptors, 0);

  const int connects = 6;
  for (int i = 0; i < connects; ++i) {
    EXPECT_EQ(0, TalvorConnect(&address[0])) << "connect " << i;
    EXPECT_EQ(talvor_err_no_thread, TalvorError()) << "connect " << i;
  }
  // Generous: each thread only has to notice, close and return.
  const auto given_up = std::chrono::steady_clock::now();
  const auto bound = std::chrono::seconds(5);
  int now_threads = -1, now_descriptors = -1;
  while (std::chrono::steady_clock::now() - given_up < bound) {
    now_threads = talvortest::thread_count();
    now_descriptors = talvortest::open_descriptors();
    if (now_threads == threads && now_descriptors == descriptors) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - given_up).count();
  testing::internal::GetCapturedStderr();
  printf("after %d abandoned connects: %d threads (baseline %d), %d descriptors (baseline %d), %.2f s later\n",
         connects, now_threads, threads, now_descriptors, descriptors, waited);
  EXPECT_EQ(threads, now_threads);
  EXPECT_EQ(descriptors, now_descriptors);
  EXPECT_EQ(0, active_com.load());
  talvortest::close_descriptor(refusing);
}

// The handshake's retry after a refusal ("the server may be full"):
// connect again and ask again. When that reconnect is itself refused, the
// session ends there, as a server that stopped listening will not take the
// next either: one try for the first connection and one round of tries
// for the reconnect, not a round for every rejection still allowed.
TEST(HandshakeRetry, EndsWhenTheReconnectIsRefused) {
  // A server that refuses the first exchange, then stops listening.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 4));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len));
  const int port = ntohs(addr.sin_port);
  std::thread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    close(listener);  // nothing listens any more
    if (fd < 0) return;
    char request[64];
    ssize_t got = read(fd, request, sizeof request);
    (void)got;
    char header[command_header_size + 1];
    encode_command_header(header, 0, 0);  // not 8: rejected
    ssize_t put = write(fd, header, command_header_size);
    (void)put;
    close(fd);
  });

  set_connect_pause_ms(5);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  testing::internal::CaptureStderr();
  talvor_conn *c = talvor_open(address.c_str(), 10000);
  testing::internal::GetCapturedStderr();
  set_connect_pause_ms(10000);
  server.join();
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(talvor_err_no_thread, talvor_conn_error(c));
  const std::string message = talvor_conn_message(c);
  printf("%s\n", message.c_str());
  EXPECT_NE(std::string::npos, message.find("refused the handshake")) << message;
  EXPECT_NE(std::string::npos, message.find("(11 attempts)")) << message;
  talvor_conn_close(c);
}

}  // namespace
