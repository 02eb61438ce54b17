// The ids of record sets, handed out by the server rather than by each
// session: a client that reconnects still holds the ids of its earlier
// session, and those must not name the sets of the new one.
#ifndef TALVOR_SERVER_SET_IDS_H
#define TALVOR_SERVER_SET_IDS_H

#include <limits.h>

#include <mutex>
#include <unordered_set>

class set_id_pool {
 public:
  // Ids run from 1 to last, the count starting at first (tests use a
  // short range).
  explicit set_id_pool(int first = 1, int last = INT_MAX) : next_(first), last_(last) {}

  // An id no set has had in this server's life, counting up from 1. Only
  // after the count has passed the largest int does it go round, and then
  // it still skips the ids of open sets. 0 when every id is open.
  int take();
  // The set is closed; its id is not handed out again until the count
  // comes round.
  void give_back(int id);

 private:
  std::mutex mutex_;
  int next_;
  int last_;
  std::unordered_set<int> open_;
};

#endif
