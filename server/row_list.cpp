// Row ids held against the session's and the server's bounds.
#include "row_list.h"

#include <stdint.h>

namespace {

// Lists grow by half their size, and by at least this many ids.
const size_t min_growth = 16;

}  // namespace

// Until attach is called, server_held_ is null and take always succeeds. The pointer is a count
// that all sessions share.
void row_account::attach(std::atomic<size_t> *server_held, size_t server_limit, size_t session_limit) {
  server_held_ = server_held;
  server_limit_ = server_limit;
  session_limit_ = session_limit;
}

// Checks the session bound first, then adds to the shared count with compare-exchange. A failed
// exchange reloads now, so the bound is checked again against the latest total. Testing n >
// server_limit_ first keeps server_limit_ - n from wrapping.
int row_account::take(size_t n) {
  if (server_held_ == nullptr) {
    held_ += n;
    return 1;
  }
  if (n > session_limit_ - held_) return 0;
  size_t now = server_held_->load();
  do {
    if (n > server_limit_ || now > server_limit_ - n) return 0;
  } while (!server_held_->compare_exchange_weak(now, now + n));
  held_ += n;
  return 1;
}

// The smaller of the session's room and the server's room; a shared count already past its bound
// gives 0.
size_t row_account::room() const {
  if (server_held_ == nullptr) return SIZE_MAX;
  size_t room = session_limit_ - held_;
  size_t server = server_held_->load();
  size_t server_room = server < server_limit_ ? server_limit_ - server : 0;
  return server_room < room ? server_room : room;
}

void row_account::give(size_t n) {
  held_ -= n;
  if (server_held_ != nullptr) server_held_->fetch_sub(n);
}

// Growth example: a charge of 100 grows to 150, and a charge of 10 grows to 26, since 5 is below
// 16. A need larger than either is used instead.
int row_list::reserve_more(size_t n) {
  size_t need = rows_.size() + n;
  if (need <= charged_) return 1;
  size_t grown = charged_ + (charged_ / 2 > min_growth ? charged_ / 2 : min_growth);
  if (grown < need) grown = need;
  // Near a bound, less than the usual growth may still fit.
  if (account_ != nullptr && !account_->take(grown - charged_)) {
    size_t room = account_->room();
    if (room < need - charged_) return 0;
    grown = charged_ + room;
    if (!account_->take(grown - charged_)) return 0;
  }
  rows_.reserve(grown);
  charged_ = grown;
  return 1;
}

int row_list::push_back(int64_t rowid) {
  if (!reserve_more(1)) return 0;
  rows_.push_back(rowid);
  return 1;
}

// Shrinking may leave the capacity above the size, so only the capacity that actually went, at
// most the charge, is given back.
void row_list::fit() {
  if (charged_ == rows_.size()) return;
  rows_.shrink_to_fit();
  size_t now = rows_.capacity() > charged_ ? charged_ : rows_.capacity();
  if (account_ != nullptr) account_->give(charged_ - now);
  charged_ = now;
}

// A list larger than the charge leaves the ids unchanged, so replacing never takes new room.
void row_list::replace(const std::vector<int64_t> &rows) {
  if (rows.size() > charged_) return;
  rows_.assign(rows.begin(), rows.end());
}

void row_list::release() {
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<int64_t>().swap(rows_);
  if (account_ != nullptr) account_->give(charged_);
  charged_ = 0;
}
