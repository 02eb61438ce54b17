// The memory replies may hold while they are being sent, across the server.
//
// A client that asks for a large value and does not read keeps the reply in
// the server until its send deadline. Large replies therefore take room
// from one shared budget before they are sent and give it back when the
// send ends; a reply that finds too little room is refused instead. Small
// replies (the vast majority) take none.
#ifndef TALVOR_SERVER_REPLY_ROOM_H
#define TALVOR_SERVER_REPLY_ROOM_H

#include <stddef.h>

#include <mutex>

class reply_room {
 public:
  // Replies up to this many bytes need no room.
  static const size_t unmetered = 64 * 1024;

  explicit reply_room(size_t limit) : limit_(limit) {}
  void set_limit(size_t limit) {
    std::lock_guard<std::mutex> g(m_);
    limit_ = limit;
  }
  // Takes n bytes. False (nothing taken) when that would pass the limit.
  bool take(size_t n) {
    std::lock_guard<std::mutex> g(m_);
    if (n > limit_ || held_ > limit_ - n) return false;
    held_ += n;
    return true;
  }
  void give_back(size_t n) {
    std::lock_guard<std::mutex> g(m_);
    held_ -= n < held_ ? n : held_;
  }
  size_t limit() {
    std::lock_guard<std::mutex> g(m_);
    return limit_;
  }
  size_t held() {
    std::lock_guard<std::mutex> g(m_);
    return held_;
  }

 private:
  std::mutex m_;
  size_t limit_;
  size_t held_ = 0;
};

#endif
