// Application databases of a session.
#include "database.h"

#include <sqlite3.h>
#include <string.h>

#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "schema.h"
#include "server_shared.h"
#include "session.h"

namespace {

const char sequence_table[] =
    "CREATE TABLE IF NOT EXISTS talvor_sequence"
    " (name TEXT PRIMARY KEY COLLATE NOCASE, seq INTEGER NOT NULL)";

// Every row the session inserts, updates or deletes becomes its lock until
// the transaction ends, so other sessions see the record as locked. The id
// of every such row (changed by a create, a delete or a program) is
// remembered, so the server never hands it out again, and it is written to
// the database with the commit.
void note_changed_row(void *arg, int op, const char *db_name, const char *table, sqlite3_int64 rowid) {
  app_context *app = static_cast<app_context *>(arg);
  if (strcmp(db_name, "main") != 0 || app->owner == nullptr) return;
  catalog &cat = app->owner->shared->cat;
  cat.lock_record(app->app_id, table, rowid, app->owner->id);
  if (is_hidden_table(table)) return;
  cat.note_record_id(app->app_id, table, rowid, op == SQLITE_INSERT);
  int64_t &high = app->ids_used[table];
  if (rowid > high) high = rowid;
}

void drop_locks(app_context *app) {
  if (app->owner != nullptr) app->owner->shared->cat.release_locks(app->app_id, app->owner->id);
}

// The transaction ended without a commit: what it created never existed,
// so the session's sets let go of it.
void transaction_lost(app_context *app) {
  drop_locks(app);
  if (app->owner != nullptr) {
    for (const auto &row : app->created) forget_row(*app->owner, app->app_id, row.first, row.second);
  }
  app->created.clear();
  app->ids_used.clear();
}

int exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The seq column of a sequence table's row for table; 0 when there is no
// such table or row.
int64_t stored_sequence(sqlite3 *db, const char *sequence, const std::string &table) {
  std::string sql = std::string("SELECT seq FROM ") + sequence + " WHERE name = ?1 COLLATE NOCASE";
  sqlite3_stmt *st = nullptr;
  int64_t seq = 0;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) seq = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return seq;
}

// Writes the highest ids changed in this transaction to talvor_sequence,
// so they stay taken after a restart. An SQLite result code.
int store_used_ids(app_context *app) {
  if (app->ids_used.empty()) return SQLITE_OK;
  int rc = exec(app->db, sequence_table);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt *st = nullptr;
  rc = sqlite3_prepare_v2(app->db,
                          "INSERT INTO talvor_sequence (name, seq) VALUES (?1, ?2)"
                          " ON CONFLICT (name) DO UPDATE SET seq = max(seq, excluded.seq)",
                          -1, &st, nullptr);
  for (const auto &entry : app->ids_used) {
    if (rc != SQLITE_OK) break;
    sqlite3_bind_text(st, 1, entry.first.data(), static_cast<int>(entry.first.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, entry.second);
    rc = sqlite3_step(st);
    rc = rc == SQLITE_DONE ? sqlite3_reset(st) : rc;
  }
  sqlite3_finalize(st);
  return rc;
}

}  // namespace

int open_app_database(app_context *app, const std::string &path, int busy_timeout_ms) {
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  // Programs run client-written SQL: no attaching other files, no writes
  // that could corrupt the schema.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1000000);
  // No value larger than a request may carry; a program cannot make the
  // server build a gigabyte blob either.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 64 * 1024 * 1024);
  // Reading the schema also proves the file is a database.
  if (exec(db, "PRAGMA foreign_keys = ON") != SQLITE_OK ||
      exec(db, "SELECT count(*) FROM sqlite_schema") != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  // Readers then see the last commit while another session's change waits
  // for its commit. A database that refuses it keeps its journal mode.
  exec(db, "PRAGMA journal_mode = WAL");
  app->db = db;
  sqlite3_update_hook(db, note_changed_row, app);
  return 1;
}

void close_app_database(app_context *app) {
  if (app->db == nullptr) return;
  if (!sqlite3_get_autocommit(app->db)) exec(app->db, "ROLLBACK");
  transaction_lost(app);
  sqlite3_update_hook(app->db, nullptr, nullptr);
  sqlite3_close_v2(app->db);
  app->db = nullptr;
}

namespace {

// The reply code for a failed SQLite call.
int reply_for_sqlite_error(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return reply_locked;
    default: return reply_database_error;
  }
}

}  // namespace

int sqlite_refusal(sqlite3 *db, int rc, std::string *why) {
  int code = reply_for_sqlite_error(rc);
  *why = database_message(db);
  if (code == reply_locked) *why = "another session's uncommitted change holds the database (" + *why + ")";
  return code;
}

int begin_change(app_context *app, bool *started, std::string *why) {
  if (started != nullptr) *started = false;
  if (!sqlite3_get_autocommit(app->db)) return reply_ok;
  int rc = exec(app->db, "BEGIN IMMEDIATE");
  if (rc != SQLITE_OK) return sqlite_refusal(app->db, rc, why);
  app->transaction_began = std::chrono::steady_clock::now();
  if (started != nullptr) *started = true;
  return reply_ok;
}

void abandon_change(app_context *app, bool started) {
  if (started)
    rollback_changes(app);
  else
    settle_transaction(app);
}

int in_transaction(const app_context *app) { return !sqlite3_get_autocommit(app->db); }

int commit_changes(app_context *app, std::string *why) {
  if (!sqlite3_get_autocommit(app->db)) {
    int rc = store_used_ids(app);
    if (rc == SQLITE_OK) rc = exec(app->db, "COMMIT");
    if (rc != SQLITE_OK) {
      int code = sqlite_refusal(app->db, rc, why);
      *why += "; the changes were rolled back";
      if (!sqlite3_get_autocommit(app->db)) exec(app->db, "ROLLBACK");
      transaction_lost(app);
      return code;
    }
  }
  drop_locks(app);
  app->created.clear();
  app->ids_used.clear();
  return reply_ok;
}

void rollback_changes(app_context *app) {
  if (!sqlite3_get_autocommit(app->db)) exec(app->db, "ROLLBACK");
  transaction_lost(app);
}

void settle_transaction(app_context *app) {
  if (sqlite3_get_autocommit(app->db)) transaction_lost(app);
}

int next_record_id(app_context *app, const std::string &table, int64_t *id, std::string *why) {
  sqlite3_stmt *st = nullptr;
  std::string sql = "SELECT max(rowid) FROM " + quote_ident(table);
  int rc = sqlite3_prepare_v2(app->db, sql.c_str(), -1, &st, nullptr);
  int64_t high = 0;
  if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    high = sqlite3_column_int64(st, 0);
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    int code = sqlite_refusal(app->db, rc, why);
    sqlite3_finalize(st);
    return code;
  }
  sqlite3_finalize(st);
  int64_t floors[] = {stored_sequence(app->db, "talvor_sequence", table),
                      stored_sequence(app->db, "sqlite_sequence", table),
                      app->owner != nullptr ? app->owner->shared->cat.record_id_floor(app->app_id, table) : 0};
  for (int64_t f : floors)
    if (f > high) high = f;
  // Every id has been used: nothing new can be made (as SQLite's own
  // AUTOINCREMENT answers).
  if (high == INT64_MAX) {
    *why = "every record id of form " + quoted(table) + " has been used";
    return reply_database_error;
  }
  *id = high + 1;
  return reply_ok;
}

owned_value::~owned_value() { sqlite3_value_free(v_); }

void owned_value::reset(sqlite3_value *v) {
  sqlite3_value_free(v_);
  v_ = v;
}

int read_column(sqlite3 *db, const std::string &table, const std::string &column, int64_t rowid, owned_value *out) {
  std::string sql = "SELECT " + (column.empty() ? std::string("rowid") : quote_ident(column)) + " FROM " +
                    quote_ident(table) + " WHERE rowid = ?1";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return 0;
  }
  sqlite3_bind_int64(st, 1, rowid);
  int found = 0;
  if (sqlite3_step(st) == SQLITE_ROW) {
    sqlite3_value *v = sqlite3_value_dup(sqlite3_column_value(st, 0));
    if (v != nullptr) {
      out->reset(v);
      found = 1;
    }
  }
  sqlite3_finalize(st);
  return found;
}

int row_exists(sqlite3 *db, const std::string &table, int64_t rowid) {
  owned_value v;
  return read_column(db, table, std::string(), rowid, &v);
}
