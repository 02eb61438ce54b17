/*
 * Keeps one holder per session id under a mutex. take admits a session and, at the limit, removes
 * the holder victim picks, while note_login feeds the counts victim reads and release drops the
 * entry. The evictor runs only after the mutex is released.
 */
#include "client_slots.h"

std::map<long, client_slots::holder>::iterator client_slots::victim() {
  auto best = holders_.end();
  for (auto it = holders_.begin(); it != holders_.end(); ++it) {
    const holder &h = it->second;
    // Logged-in sessions and sessions with no failed login are never chosen.
    if (h.logged_in || h.failed_logins == 0) continue;
    // Ids grow with time: the first of equals is the oldest.
    if (best == holders_.end() || h.failed_logins > best->second.failed_logins) best = it;
  }
  return best;
}

bool client_slots::full() {
  std::lock_guard<std::mutex> g(mutex_);
  // Both conditions are needed: at the limit with a victim still admits a newcomer.
  return static_cast<int>(holders_.size()) >= max_ && victim() == holders_.end();
}

int client_slots::take(long id) {
  long evicted = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (static_cast<int>(holders_.size()) >= max_) {
      auto v = victim();
      if (v == holders_.end()) return 0;
      evicted = v->first;
      holders_.erase(v);
    }
    holders_[id] = holder();
  }
  // Called outside the lock, so the evictor may call release on this object without blocking on
  // the same mutex.
  if (evicted != 0 && evict_) evict_(evicted);
  return 1;
}

void client_slots::release(long id) {
  std::lock_guard<std::mutex> g(mutex_);
  holders_.erase(id);
}

void client_slots::note_login(long id, bool ok) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = holders_.find(id);
  // An id already taken over or released is ignored.
  if (it == holders_.end()) return;
  if (ok) {
    it->second.logged_in = true;
  } else {
    ++it->second.failed_logins;
  }
}
