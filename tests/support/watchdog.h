// A generous bound on a call that must not hang, without timing it: the call
// runs on a thread of its own, and if it has not returned after the
// watchdog's time, something that makes it return (stopping the server it
// waits on, say) is done and the hang is reported.
#ifndef TALVOR_TESTS_SUPPORT_WATCHDOG_H
#define TALVOR_TESTS_SUPPORT_WATCHDOG_H

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace talvortest {

// Runs call and waits for it at most `seconds`. true when it returned in
// that time; false when it did not, after unblock() has made it return.
inline bool returns_within(int seconds, const std::function<void()> &call, const std::function<void()> &unblock) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  bool in_time = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
  if (!in_time) unblock();
  runner.join();
  return in_time;
}

}  // namespace talvortest

#endif
