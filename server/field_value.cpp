// A field's value, read with SQLite's incremental blob reader where it can.
#include "field_value.h"

#include <sqlite3.h>
#include <string.h>

#include "database.h"
#include "schema.h"

namespace {

// The storage class of the value, found without loading it (typeof() reads
// only the record header). 0 when the row does not exist.
int type_of(sqlite3 *db, const std::string &table, const std::string &column, int64_t rowid) {
  std::string sql = "SELECT typeof(" + quote_ident(column) + ") FROM " + quote_ident(table) +
                    " WHERE rowid = ?1";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return 0;
  }
  sqlite3_bind_int64(st, 1, rowid);
  int type = 0;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    // A number or an absent value is small: it is read the ordinary way.
    type = -1;
    if (t != nullptr && strcmp(t, "text") == 0) type = SQLITE_TEXT;
    if (t != nullptr && strcmp(t, "blob") == 0) type = SQLITE_BLOB;
  }
  sqlite3_finalize(st);
  return type;
}

// Text comes out in the database's encoding, which is what the reply holds
// only when that is UTF-8.
bool stores_utf8(sqlite3 *db) {
  sqlite3_stmt *st = nullptr;
  bool utf8 = false;
  if (sqlite3_prepare_v2(db, "PRAGMA encoding", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const char *e = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    utf8 = e != nullptr && strcmp(e, "UTF-8") == 0;
  }
  sqlite3_finalize(st);
  return utf8;
}

// 1 read, 0 not possible this way, -1 refused.
int read_in_place(sqlite3 *db, const std::string &table, const std::string &column,
                  int64_t rowid, const std::function<bool(size_t)> &room, std::string *bytes) {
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

}  // namespace

int read_field_value(sqlite3 *db, const std::string &table, const std::string &column,
                     int64_t rowid, const std::function<bool(size_t)> &room, int *type,
                     std::string *bytes) {
  bytes->clear();
  int t = column.empty() ? -1 : type_of(db, table, column, rowid);
  if (t == 0) return field_missing;
  if (t == SQLITE_BLOB || (t == SQLITE_TEXT && stores_utf8(db))) {
    int rc = read_in_place(db, table, column, rowid, room, bytes);
    if (rc < 0) return field_refused;
    if (rc > 0) {
      *type = t;
      return field_read;
    }
  }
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
