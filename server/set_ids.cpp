// Set ids for the whole server.
#include "set_ids.h"

int set_id_pool::take() {
  std::lock_guard<std::mutex> g(mutex_);
  // At most one pass over the open ids finds a free one.
  for (size_t tries = 0; tries <= open_.size(); ++tries) {
    int id = next_;
    next_ = next_ >= last_ ? 1 : next_ + 1;
    if (open_.insert(id).second) return id;
  }
  return 0;
}

void set_id_pool::give_back(int id) {
  std::lock_guard<std::mutex> g(mutex_);
  open_.erase(id);
}
