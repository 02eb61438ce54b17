// Pacing of password checks that may fail, per source address and per user.
//
// A check costs a memory-hard hash, so a flood of wrong passwords would
// otherwise burn the server's cores and make honest logins wait behind it.
// Each key (a source address; an application's user) has a bucket of
// permits: `burst` of them, and one more each `interval_ms` up to `burst`.
// A check goes ahead while both its address and its user have a permit,
// and a check that fails uses one of each (checks that were under way
// together may take a bucket into debt, which later checks wait off); a
// match uses none. Without a permit a check waits for one; at most
// `waiting` attempts of one key wait, and any further one is refused at
// once, with nothing computed. So a key's failed checks over a time T are
// at most burst + T / interval plus those under way at once.
#ifndef TALVOR_SERVER_LOGIN_PACING_H
#define TALVOR_SERVER_LOGIN_PACING_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

struct login_pacing_settings {
  int burst = 8;
  int interval_ms = 1000;
  int waiting = 4;
};

class login_pacing {
 public:
  void configure(const login_pacing_settings &settings);
  // Waits until both keys have a permit. True: the check may go ahead;
  // false when too many attempts of either key wait already, or the server
  // stops.
  bool enter(const std::string &address, const std::string &user);
  // After the check: a failure uses a permit of each key.
  void leave(const std::string &address, const std::string &user, bool matched);
  // Wakes and refuses every waiting attempt, and all later ones.
  void stop();
  // How many attempts of one key may wait.
  int waiting();

 private:
  typedef std::chrono::steady_clock clock;
  struct bucket {
    double permits = 0;
    clock::time_point updated;
    int waiting = 0;
  };
  // The key's permits now (a key never seen has them all).
  double permits(const std::string &key, clock::time_point now);
  bucket &entry(const std::string &key, clock::time_point now);
  // When the key has a whole permit again.
  clock::time_point next_permit(const std::string &key, clock::time_point now);
  void forget_full(clock::time_point now);

  std::mutex m_;
  std::condition_variable cv_;
  login_pacing_settings settings_;
  std::map<std::string, bucket> buckets_;
  bool stopped_ = false;
};

// A login attempt's keys in a pacing (which may be null: no pacing).
class check_permit {
 public:
  check_permit(login_pacing *pacing, const std::string &address, const std::string &user)
      : pacing_(pacing), address_(address), user_(user) {}
  bool enter() { return pacing_ == nullptr || pacing_->enter(address_, user_); }
  void leave(bool matched) {
    if (pacing_ != nullptr) pacing_->leave(address_, user_, matched);
  }

 private:
  login_pacing *pacing_;
  std::string address_;
  std::string user_;
};

#endif
