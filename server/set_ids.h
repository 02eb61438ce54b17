// The ids of record sets, handed out by the server rather than by each
// session: a client that reconnects still holds the ids of its earlier
// session, and those must not name the sets of the new one.
#ifndef TALVOR_SERVER_SET_IDS_H
#define TALVOR_SERVER_SET_IDS_H

#include <mutex>
#include <unordered_set>

class set_id_pool {
 public:
  // An id no set has had in this server's life, counting up from 1. Only
  // after the count has passed the largest int does it go round, and then
  // it still skips the ids of open sets. 0 when every id is open.
  int take();
  // The set is closed; its id is not handed out again until the count
  // comes round.
  void give_back(int id);

 private:
  std::mutex mutex_;
  int next_ = 1;
  std::unordered_set<int> open_;
};

#endif
