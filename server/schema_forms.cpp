/*
 * Builds the two catalogue forms as temporary tables on the connection and refills them from the
 * live schema on demand. refresh_schema_form matches the requested name against the two fixed
 * names, ignoring case. It then runs fill_forms or fill_fields inside a savepoint. Each fill
 * creates its table if needed, empties it, and inserts one row per visible table or per column,
 * walking the list that form_names returns. The statement wrapper finalizes each prepared
 * statement on every return path.
 */
#include "schema_forms.h"

#include <sqlite3.h>
#include <strings.h>

#include <vector>

#include "schema.h"

namespace {

const char forms_table[] = "talvor_forms";
const char fields_table[] = "talvor_fields";

struct statement {
  sqlite3_stmt *st = nullptr;
  // A failed prepare leaves st null, so every caller checks st before stepping; sqlite3_finalize
  // accepts null.
  statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
  ~statement() { sqlite3_finalize(st); }
  statement(const statement &) = delete;
  statement &operator=(const statement &) = delete;
};

// The application's forms in name order.
std::vector<std::string> form_names(sqlite3 *db) {
  std::vector<std::string> names;
  // wr = 0 drops WITHOUT ROWID tables. Sorting by name again after NOCASE orders names that differ
  // only in case, so the order is total.
  statement q(db,
              "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
              "AND wr = 0 ORDER BY name COLLATE NOCASE, name");
  while (q.st != nullptr && sqlite3_step(q.st) == SQLITE_ROW) {
    const unsigned char *t = sqlite3_column_text(q.st, 0);
    // A NULL name becomes the empty string.
    std::string name = t == nullptr ? std::string() : reinterpret_cast<const char *>(t);
    if (!is_hidden_table(name)) names.push_back(name);
  }
  return names;
}

void bind(sqlite3_stmt *st, int i, const std::string &text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string such as the parent chosen
  // in fill_forms may be passed.
  sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool filled(sqlite3 *db, const char *table) {
  // The table is only ever one of the two fixed names, never client text.
  std::string sql = std::string("SELECT 1 FROM temp.") + table + " LIMIT 1";
  statement q(db, sql.c_str());
  // A statement that fails to prepare counts as not filled.
  return q.st != nullptr && sqlite3_step(q.st) == SQLITE_ROW;
}

bool fill_forms(sqlite3 *db) {
  if (!exec(db,
            "CREATE TEMP TABLE IF NOT EXISTS talvor_forms "
            "(name TEXT, parent TEXT, fields INTEGER)") ||
      !exec(db, "DELETE FROM temp.talvor_forms"))
    return false;
  statement ins(db,
                "INSERT INTO temp.talvor_forms (rowid, name, parent, fields) "
                "VALUES (?1, ?2, ?3, ?4)");
  if (ins.st == nullptr) return false;
  // Rowids come from this counter, so forms A, b and C get rows 1, 2 and 3 on every refill of the
  // same schema.
  long long row = 0;
  for (const std::string &form : form_names(db)) {
    parent_link link;
    std::vector<column_info> cols;
    table_columns(db, form, &cols);
    // The one prepared insert is reused, so it is reset before each row's values are bound.
    sqlite3_reset(ins.st);
    sqlite3_bind_int64(ins.st, 1, ++row);
    bind(ins.st, 2, form);
    // A form with no parent link gets an empty parent.
    bind(ins.st, 3, find_parent_link(db, form, "", &link) ? link.parent_table : "");
    sqlite3_bind_int64(ins.st, 4, static_cast<long long>(cols.size()));
    // Returning at once leaves earlier rows in place; the caller's rollback removes them.
    if (sqlite3_step(ins.st) != SQLITE_DONE) return false;
  }
  return true;
}

bool fill_fields(sqlite3 *db) {
  if (!exec(db,
            "CREATE TEMP TABLE IF NOT EXISTS talvor_fields "
            "(form TEXT, name TEXT, type TEXT, key INTEGER, position INTEGER)") ||
      !exec(db, "DELETE FROM temp.talvor_fields"))
    return false;
  statement ins(db,
                "INSERT INTO temp.talvor_fields (rowid, form, name, type, key, position) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (ins.st == nullptr) return false;
  long long row = 0;
  for (const std::string &form : form_names(db)) {
    std::vector<column_info> cols;
    table_columns(db, form, &cols);
    for (const column_info &c : cols) {
      sqlite3_reset(ins.st);
      sqlite3_bind_int64(ins.st, 1, ++row);
      bind(ins.st, 2, form);
      bind(ins.st, 3, c.name);
      bind(ins.st, 4, c.type);
      sqlite3_bind_int(ins.st, 5, c.pk);
      // cid counts from 0 and position from 1, so the first column gets position 1.
      sqlite3_bind_int(ins.st, 6, c.cid + 1);
      if (sqlite3_step(ins.st) != SQLITE_DONE) return false;
    }
  }
  return true;
}

}  // namespace

bool is_schema_form(const std::string &name) {
  return strcasecmp(name.c_str(), forms_table) == 0 || strcasecmp(name.c_str(), fields_table) == 0;
}

int refresh_schema_form(sqlite3 *db, const std::string &name, std::string *actual) {
  bool forms = strcasecmp(name.c_str(), forms_table) == 0;
  // A name outside the catalogue returns 0 and leaves *actual untouched.
  if (!forms && strcasecmp(name.c_str(), fields_table) != 0) return 0;
  const char *table = forms ? forms_table : fields_table;
  *actual = table;
  // In autocommit mode the form is always refilled, and an empty form is filled even inside a
  // transaction.
  if (!sqlite3_get_autocommit(db) && filled(db, table)) return 1;
  // One statement transaction of the temporary database: the form is
  // filled whole or left as it was.
  if (!exec(db, "SAVEPOINT talvor_schema_form")) return 0;
  bool ok = forms ? fill_forms(db) : fill_fields(db);
  // ROLLBACK TO keeps the savepoint open, so a RELEASE must follow it in both cases.
  exec(db, ok ? "RELEASE talvor_schema_form" : "ROLLBACK TO talvor_schema_form; RELEASE talvor_schema_form");
  return ok ? 1 : 0;
}
