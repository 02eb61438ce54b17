// The server's client slots: how many sessions may be through the
// handshake at once, and which of them a newcomer may take a slot from.
//
// A session that has failed a login and never succeeded one is the kind a
// password-guessing flood holds. When every slot is taken, a newcomer takes
// the slot of such a session (the one that failed most, the oldest among
// equals), which is ended; so a flood cannot keep honest clients out, while
// sessions that logged in, or never failed, keep their slots as before.
#ifndef TALVOR_SERVER_CLIENT_SLOTS_H
#define TALVOR_SERVER_CLIENT_SLOTS_H

#include <functional>
#include <map>
#include <mutex>

class client_slots {
 public:
  void set_limit(int max_clients) { max_ = max_clients; }
  // Ends a session whose slot was taken over (from another thread).
  void set_evictor(std::function<void(long session)> evict) { evict_ = std::move(evict); }

  // True when a newcomer would find no slot: every one is taken and none is
  // held by a session that only failed its logins.
  bool full();
  // Takes a slot for session id, taking one over when all are held. 1 when
  // taken, 0 when none could be had.
  int take(long id);
  // Gives back the slot of session id (nothing when it was taken over).
  void release(long id);
  // A login of session id succeeded (ok) or failed.
  void note_login(long id, bool ok);

 private:
  struct holder {
    int failed_logins = 0;
    bool logged_in = false;
  };
  // The holder a newcomer may take the slot of, or end().
  std::map<long, holder>::iterator victim();

  std::mutex mutex_;
  int max_ = 64;
  std::map<long, holder> holders_;
  std::function<void(long)> evict_;
};

#endif
