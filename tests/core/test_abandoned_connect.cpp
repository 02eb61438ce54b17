// A connect that gave up (code 3) while its communications thread was still
// retrying a refusing server. Nobody waits for that thread any more: it must
// stop at its next step, not sit out its pauses between attempts, and give
// back its sockets and pipes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>

#include <chrono>
#include <string>
#include <thread>

#include "inner.h"
#include "comm_thread.h"
#include "state.h"
#include "support/test_os.h"

namespace {

// Threads of this process, from /proc/self/task; -1 when unreadable.
int thread_count() {
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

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
  const int threads = thread_count();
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
    now_threads = thread_count();
    now_descriptors = talvortest::open_descriptors();
    if (now_threads == threads && now_descriptors == descriptors) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - given_up).count();
  testing::internal::GetCapturedStderr();
  printf("after %d abandoned connects: %d threads (baseline %d), %d descriptors (baseline %d), %.2f s later\n",
         connects, now_threads, threads, now_descriptors, descriptors, waited);
  EXPECT_EQ(threads, now_threads);
  EXPECT_EQ(descriptors, now_descriptors);
  EXPECT_EQ(0, active_com.load());
  talvortest::close_descriptor(refusing);
}

}  // namespace
