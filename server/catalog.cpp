// Applications, form ids and record locks, under one mutex.
#include "catalog.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

// Reused ids remembered one by one per table; a program that reinserts
// more than this makes older sets of the table give up all their records.
const size_t max_reused_ids = 100000;

// Only ASCII A–Z are shifted, by 32, and other bytes stay as they are, so "Orders" and "ORDERS"
// give one key for form ids, locks and record ids.
std::string lower(const std::string &s) {
  std::string l = s;
  std::transform(l.begin(), l.end(), l.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return l;
}

}  // namespace

// The allowed characters include no '/' or '.', so the path find_application builds names one file
// directly in the data directory.
int valid_application_name(const std::string &name) {
  if (name.empty() || name.size() > 128) return 0;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return 0;
  }
  return 1;
}

catalog::catalog(const std::string &data_dir) : data_dir_(data_dir) {}

int catalog::find_application(const std::string &name, std::string *path) {
  if (!valid_application_name(name)) return -1;
  std::string p = data_dir_ + "/" + name + ".db";
  struct stat st;
  // The file check runs before the mutex is taken. Once a name has an id, the id stays in app_ids_
  // even if the file later goes away.
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  *path = p;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = app_ids_.find(name);
  if (it != app_ids_.end()) return it->second;
  // Ids start at 1 and are never handed out twice.
  int id = next_app_id_++;
  app_ids_[name] = id;
  apps_[id].name = name;
  return id;
}

int catalog::form_id(int app_id, const std::string &table) {
  std::lock_guard<std::mutex> g(mutex_);
  // operator[] makes an empty entry for an app_id not seen before, so its form ids also start at
  // 1.
  app_entry &a = apps_[app_id];
  // The first spelling is the one kept: form_id("Orders") and then form_id("ORDERS") both return
  // 1, and form_table(…, 1) gives "Orders".
  std::string key = lower(table);
  auto it = a.form_ids.find(key);
  if (it != a.form_ids.end()) return it->second;
  int id = a.next_form_id++;
  a.form_ids[key] = id;
  a.forms[id] = table;
  return id;
}

int catalog::form_table(int app_id, int form_id, std::string *table) {
  std::lock_guard<std::mutex> g(mutex_);
  auto a = apps_.find(app_id);
  // Unlike form_id, this creates no entries.
  if (a == apps_.end()) return 0;
  auto f = a->second.forms.find(form_id);
  if (f == a->second.forms.end()) return 0;
  *table = f->second;
  return 1;
}

int catalog::lock_record(int app_id, const std::string &table, int64_t rowid, long session) {
  std::lock_guard<std::mutex> g(mutex_);
  lock_key k(app_id, lower(table), rowid);
  auto it = locks_.find(k);
  // An existing lock is never moved. The result is 1 only for the session that already holds it.
  if (it != locks_.end()) return it->second == session;
  locks_[k] = session;
  return 1;
}

int catalog::record_locked(int app_id, const std::string &table, int64_t rowid, long session) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = locks_.find(lock_key(app_id, lower(table), rowid));
  return it != locks_.end() && it->second != session;
}

void catalog::release_locks(int app_id, long session) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = locks_.begin(); it != locks_.end();) {
    // This scans every lock of every application.
    if (std::get<0>(it->first) == app_id && it->second == session)
      it = locks_.erase(it);
    else
      ++it;
  }
}

int64_t catalog::record_id_floor(int app_id, const std::string &table) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = record_ids_.find(std::make_pair(app_id, lower(table)));
  return it == record_ids_.end() ? 0 : it->second.floor;
}

void catalog::note_record_id(int app_id, const std::string &table, int64_t rowid, bool inserted) {
  std::lock_guard<std::mutex> g(mutex_);
  table_ids &t = record_ids_[std::make_pair(app_id, lower(table))];
  // With floor 10, rowid 12 raises the floor to 12, and nothing is remembered even for an insert.
  // An insert of 7 is remembered, while a change at or below the floor is dropped.
  if (rowid > t.floor) {
    t.floor = rowid;
    return;
  }
  if (!inserted) return;
  // The count rises before it is stored, so a set that kept since = id_epoch() sees only later
  // inserts (r->second > since).
  ++id_epoch_;
  // When the map is full it is cleared and the horizon set: with horizon 500, a set holding since
  // 499 gets 1 for every rowid.
  if (t.reused.size() >= max_reused_ids) {
    t.reused.clear();
    t.reused_horizon = id_epoch_;
  }
  t.reused[rowid] = id_epoch_;
}

uint64_t catalog::id_epoch() {
  std::lock_guard<std::mutex> g(mutex_);
  return id_epoch_;
}

int catalog::reused_since(int app_id, const std::string &table, int64_t rowid, uint64_t since) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = record_ids_.find(std::make_pair(app_id, lower(table)));
  if (it == record_ids_.end()) return 0;
  const table_ids &t = it->second;
  if (t.reused_horizon > since) return 1;
  auto r = t.reused.find(rowid);
  return r != t.reused.end() && r->second > since;
}
