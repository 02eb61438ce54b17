// The record ids an open set holds, counted against two bounds: what one
// session may hold and what the whole server may. Sets hold every id they
// found (8 bytes each), so without the bounds one client could take all
// the server's memory by searching a large form again and again.
#ifndef TALVOR_SERVER_ROW_LIST_H
#define TALVOR_SERVER_ROW_LIST_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

// A session's share of the rows, chained to the server's count.
class row_account {
 public:
  void attach(std::atomic<size_t> *server_held, size_t server_limit, size_t session_limit);
  // Takes n rows' room. 1 when both bounds allow it, else 0 and nothing taken.
  int take(size_t n);
  void give(size_t n);
  // How many rows could be taken now.
  size_t room() const;
  size_t held() const { return held_; }

 private:
  std::atomic<size_t> *server_held_ = nullptr;  // null: unbounded
  size_t server_limit_ = 0;
  size_t session_limit_ = 0;
  size_t held_ = 0;
};

// A list of row ids whose room (its capacity, which is what it occupies)
// is taken from an account as it grows and given back as it goes.
class row_list {
 public:
  row_list() = default;
  explicit row_list(row_account *account) : account_(account) {}
  ~row_list() { release(); }
  row_list(const row_list &) = delete;
  row_list &operator=(const row_list &) = delete;
  row_list(row_list &&other) noexcept { swap(other); }
  row_list &operator=(row_list &&other) noexcept {
    swap(other);
    return *this;
  }

  void attach(row_account *account) { account_ = account; }
  // Makes room for n more ids. 1 when there is room, 0 when a bound
  // refuses it (the list is unchanged).
  int reserve_more(size_t n);
  // Appends an id. 0 when a bound refuses the room for it.
  int push_back(int64_t rowid);
  // Gives back all room beyond what the ids need, once a list is complete.
  void fit();
  // Empties the list and gives all its room back.
  void release();
  // Takes the ids of rows, no more than the list holds now.
  void replace(const std::vector<int64_t> &rows);
  void erase(size_t i) { rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i)); }
  void swap(row_list &other) noexcept {
    rows_.swap(other.rows_);
    std::swap(account_, other.account_);
    std::swap(charged_, other.charged_);
  }

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  int64_t operator[](size_t i) const { return rows_[i]; }

 private:
  std::vector<int64_t> rows_;
  row_account *account_ = nullptr;
  size_t charged_ = 0;  // the capacity taken from the account
};

#endif
