// Buckets of check permits, refilled with time.
#include "login_pacing.h"

namespace {

// Entries whose bucket is full again are dropped beyond this many, so
// names made up by a flood do not pile up.
const size_t keep_entries = 1024;

}  // namespace

void login_pacing::configure(const login_pacing_settings &settings) {
  std::lock_guard<std::mutex> g(m_);
  settings_ = settings;
  if (settings_.burst < 1) settings_.burst = 1;
  if (settings_.interval_ms < 1) settings_.interval_ms = 1;
  if (settings_.waiting < 0) settings_.waiting = 0;
}

int login_pacing::waiting() {
  std::lock_guard<std::mutex> g(m_);
  return settings_.waiting;
}

double login_pacing::permits(const std::string &key, clock::time_point now) {
  auto it = buckets_.find(key);
  if (it == buckets_.end()) return settings_.burst;
  bucket &b = it->second;
  double gained = std::chrono::duration<double, std::milli>(now - b.updated).count() / settings_.interval_ms;
  b.permits += gained;
  if (b.permits > settings_.burst) b.permits = settings_.burst;
  b.updated = now;
  return b.permits;
}

login_pacing::bucket &login_pacing::entry(const std::string &key, clock::time_point now) {
  auto it = buckets_.find(key);
  if (it != buckets_.end()) return it->second;
  bucket &b = buckets_[key];
  b.permits = settings_.burst;
  b.updated = now;
  return b;
}

login_pacing::clock::time_point login_pacing::next_permit(const std::string &key, clock::time_point now) {
  double missing = 1.0 - permits(key, now);
  if (missing <= 0) return now;
  return now + std::chrono::microseconds(static_cast<long long>(missing * settings_.interval_ms * 1000.0) + 1);
}

void login_pacing::forget_full(clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    if (it->second.waiting == 0 && permits(it->first, now) >= settings_.burst)
      it = buckets_.erase(it);
    else
      ++it;
  }
}

bool login_pacing::enter(const std::string &address, const std::string &user) {
  std::unique_lock<std::mutex> g(m_);
  bool counted = false;
  bool admitted = false;
  for (;;) {
    clock::time_point now = clock::now();
    if (stopped_) break;
    // Here only, so that no entry in use below is dropped.
    if (buckets_.size() >= keep_entries) forget_full(now);
    // Nothing is taken yet: a check that matches costs no permit, so
    // honest logins, however many at once, never wait for each other.
    if (permits(address, now) >= 1 && permits(user, now) >= 1) {
      admitted = true;
      break;
    }
    if (!counted) {
      bucket &a = entry(address, now);
      bucket &u = entry(user, now);
      if (a.waiting >= settings_.waiting || u.waiting >= settings_.waiting) return false;
      ++a.waiting;
      ++u.waiting;
      counted = true;
    }
    clock::time_point a_next = next_permit(address, now);
    clock::time_point u_next = next_permit(user, now);
    cv_.wait_until(g, a_next > u_next ? a_next : u_next);
  }
  if (counted) {
    clock::time_point now = clock::now();
    --entry(address, now).waiting;
    --entry(user, now).waiting;
  }
  return admitted;
}

void login_pacing::leave(const std::string &address, const std::string &user, bool matched) {
  if (matched) return;
  std::lock_guard<std::mutex> g(m_);
  clock::time_point now = clock::now();
  // Checks that were under way together may all fail: the permits go into
  // debt, and the key waits until it is paid off.
  for (const std::string *key : {&address, &user}) {
    permits(*key, now);
    entry(*key, now).permits -= 1;
  }
}

void login_pacing::stop() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = true;
  }
  cv_.notify_all();
}
