// State shared by every session of a server: the applications found in the
// data directory with their ids, the form ids of each application, and the
// record locks that uncommitted changes hold.
#ifndef TALVOR_SERVER_CATALOG_H
#define TALVOR_SERVER_CATALOG_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

class catalog {
 public:
  explicit catalog(const std::string &data_dir);

  // Looks an application up by name: a file NAME.db in the data directory.
  // Returns its id (1 or more, stable for the server's life) with the file's
  // path in *path, or -1 when the name is not a plain file name or there is
  // no such file.
  int find_application(const std::string &name, std::string *path);

  // The id of a form (by its schema spelling) of an application, assigned on
  // first use; the same table always gets the same id.
  int form_id(int app_id, const std::string &table);
  // The table of a form id. 1 when the id was given out for that application.
  int form_table(int app_id, int form_id, std::string *table);

  // Takes the lock of a record for a session. 1 when the session holds it
  // now (also when it already did), 0 when another session holds it.
  int lock_record(int app_id, const std::string &table, int64_t rowid, long session);
  // 1 when another session than this one holds the record, else 0.
  int record_locked(int app_id, const std::string &table, int64_t rowid, long session);
  // Drops every lock a session holds in an application.
  void release_locks(int app_id, long session);

  // The highest record id this server has seen in a table (0: none): found
  // by a set, inserted, changed or deleted, committed or not. A new
  // record's id lies above it, so an id rolled back with its transaction
  // is not handed out again either.
  int64_t record_id_floor(int app_id, const std::string &table);
  // Notes an id seen. An id inserted at or below the floor may have named
  // a record that a set still holds: that set must not take the new record
  // for it, so the insert is remembered (see reused_since).
  void note_record_id(int app_id, const std::string &table, int64_t rowid, bool inserted = false);
  // A count of the inserts noted so far; a set keeps the count of when it
  // found its records.
  uint64_t id_epoch();
  // 1 when a record was inserted under rowid after the count was since,
  // so the record there now is not the one found then.
  int reused_since(int app_id, const std::string &table, int64_t rowid, uint64_t since);

 private:
  struct app_entry {
    std::string name;
    std::map<std::string, int> form_ids;  // lower-case table name -> id
    std::map<int, std::string> forms;     // id -> table name
    int next_form_id = 1;
  };
  typedef std::tuple<int, std::string, int64_t> lock_key;  // app, lower-case table, rowid

  std::string data_dir_;
  std::mutex mutex_;
  std::map<std::string, int> app_ids_;
  std::map<int, app_entry> apps_;
  int next_app_id_ = 1;
  std::map<lock_key, long> locks_;
  struct table_ids {
    int64_t floor = 0;
    std::map<int64_t, uint64_t> reused;  // rowid -> the count of its insert
    // Reused ids beyond a bound are not kept one by one: every set older
    // than this count takes all its records of the table as reused.
    uint64_t reused_horizon = 0;
  };
  std::map<std::pair<int, std::string>, table_ids> record_ids_;  // app, lower-case table
  uint64_t id_epoch_ = 0;
};

// 1 when name can name an application file: 1 to 128 characters, letters,
// digits, '_' and '-' only.
int valid_application_name(const std::string &name);

#endif
