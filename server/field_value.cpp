// A field's value, read with SQLite's incremental blob reader where it can.
#include "field_value.h"

#include <sqlite3.h>
#include <string.h>

#include "database.h"
#include "schema.h"

namespace {

// 1 read, 0 not possible this way, -1 refused.
int read_in_place(sqlite3 *db, const std::string &table, const std::string &column, int64_t rowid,
                  const std::function<bool(size_t)> &room, std::string *bytes) {
  sqlite3_blob *blob = nullptr;
  if (sqlite3_blob_open(db, "main", table.c_str(), column.c_str(), rowid, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return 0;
  }
  int n = sqlite3_blob_bytes(blob);
  if (!room(static_cast<size_t>(n))) {
    sqlite3_blob_close(blob);
    return -1;
  }
  bytes->resize(static_cast<size_t>(n));
  int rc = n > 0 ? sqlite3_blob_read(blob, &(*bytes)[0], n, 0) : SQLITE_OK;
  sqlite3_blob_close(blob);
  if (rc != SQLITE_OK) {
    std::string().swap(*bytes);
    return 0;
  }
  return 1;
}

// The value the ordinary way: SQLite loads it whole first.
int read_loaded(sqlite3 *db, const std::string &table, const std::string &column, int64_t rowid,
                const std::function<bool(size_t)> &room, int *type, std::string *bytes) {
  owned_value v;
  if (!read_column(db, table, column, rowid, &v)) return field_missing;
  *type = sqlite3_value_type(v.get());
  if (*type == SQLITE_NULL) return field_read;
  const unsigned char *text = sqlite3_value_text(v.get());
  int len = sqlite3_value_bytes(v.get());
  if (!room(static_cast<size_t>(len))) return field_refused;
  if (text != nullptr) bytes->assign(reinterpret_cast<const char *>(text), static_cast<size_t>(len));
  return field_read;
}

}  // namespace

int read_field_value(sqlite3 *db, const std::string &table, const std::string &column, int64_t rowid,
                     const std::function<bool(size_t)> &room, int *type, std::string *bytes) {
  bytes->clear();
  if (column.empty()) return read_loaded(db, table, column, rowid, room, type, bytes);
  // One statement tells the storage class without loading the value
  // (typeof() reads only the record header), gives a number or an absent
  // value at once, and the database's encoding: text comes out of the blob
  // reader as stored, which is what the reply holds only in UTF-8.
  std::string c = quote_ident(column);
  std::string sql = "SELECT typeof(" + c + "), CASE WHEN typeof(" + c + ") IN ('text', 'blob') THEN NULL ELSE " + c +
                    " END, (SELECT encoding FROM pragma_encoding) FROM " + quote_ident(table) + " WHERE rowid = ?1";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return read_loaded(db, table, column, rowid, room, type, bytes);
  }
  sqlite3_bind_int64(st, 1, rowid);
  if (sqlite3_step(st) != SQLITE_ROW) {
    sqlite3_finalize(st);
    return field_missing;
  }
  const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
  const char *e = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
  bool blob = t != nullptr && strcmp(t, "blob") == 0;
  bool text = t != nullptr && strcmp(t, "text") == 0;
  bool utf8 = e != nullptr && strcmp(e, "UTF-8") == 0;
  if (!blob && !text) {
    *type = sqlite3_column_type(st, 1);
    if (*type != SQLITE_NULL) {
      const unsigned char *v = sqlite3_column_text(st, 1);
      int len = sqlite3_column_bytes(st, 1);
      if (v != nullptr) bytes->assign(reinterpret_cast<const char *>(v), static_cast<size_t>(len));
    }
    sqlite3_finalize(st);
    return field_read;
  }
  sqlite3_finalize(st);
  if (blob || utf8) {
    int rc = read_in_place(db, table, column, rowid, room, bytes);
    if (rc < 0) return field_refused;
    if (rc > 0) {
      *type = blob ? SQLITE_BLOB : SQLITE_TEXT;
      return field_read;
    }
  }
  return read_loaded(db, table, column, rowid, room, type, bytes);
}
