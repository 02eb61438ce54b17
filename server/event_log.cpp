// Lines of the event log, stamped with the time in UTC.
#include "event_log.h"

#include <time.h>

#include <chrono>

#include "reasons.h"

namespace {

// Whole seconds go through gmtime_r and strftime, and the milliseconds are appended. For example,
// ms = 5123 gives seconds = 5 and the suffix ".123Z".
std::string now_utc() {
  using namespace std::chrono;
  system_clock::time_point now = system_clock::now();
  long long ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t;
  gmtime_r(&seconds, &t);
  char text[40];
  size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
  // n is the length strftime wrote, so the fraction lands right after the seconds and within the
  // 40 bytes.
  snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

}  // namespace

// The line is built before the lock is taken, so only the write and the flush are serialised. The
// flush puts each line in the file at once.
void event_log::line(const std::string &text) {
  if (to_ == nullptr) return;
  std::string whole = now_utc() + " " + reason_text(text) + "\n";
  std::lock_guard<std::mutex> g(m_);
  fwrite(whole.data(), 1, whole.size(), to_);
  fflush(to_);
}

// Testing to_ here as well skips building the prefixed string when the log is off.
void event_log::session(long id, const std::string &text) {
  if (to_ == nullptr) return;
  line("session " + std::to_string(id) + ": " + text);
}
