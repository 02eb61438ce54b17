// Running server programs under an authorizer, a time limit and an output
// limit.
#include "program.h"

#include <sqlite3.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "database.h"
#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "schema.h"
#include "server_shared.h"
#include "session.h"

namespace {

// A monotonic clock, so a change of the system time cannot move a program's deadline earlier or
// later.
typedef std::chrono::steady_clock clock_type;

// The SQL functions a program may call: SQLite's ordinary scalar,
// aggregate, window, date, math and JSON functions. Everything else is
// refused, among them load_extension, fts3_tokenizer (which hands out a
// pointer of the library), the compile-option and offset functions, and
// whatever an extension of the system's SQLite may add.
const char *const allowed_functions[] = {
    // scalar
    "abs",
    "changes",
    "char",
    "coalesce",
    "concat",
    "concat_ws",
    "format",
    "glob",
    "hex",
    "ifnull",
    "iif",
    "instr",
    "last_insert_rowid",
    "length",
    "like",
    "likelihood",
    "likely",
    "lower",
    "ltrim",
    "max",
    "min",
    "nullif",
    "octet_length",
    "printf",
    "quote",
    "random",
    "randomblob",
    "replace",
    "round",
    "rtrim",
    "sign",
    "soundex",
    "substr",
    "substring",
    "total_changes",
    "trim",
    "typeof",
    "unhex",
    "unicode",
    "unlikely",
    "upper",
    "zeroblob",
    // aggregate
    "avg",
    "count",
    "group_concat",
    "string_agg",
    "sum",
    "total",
    // window
    "row_number",
    "rank",
    "dense_rank",
    "percent_rank",
    "cume_dist",
    "ntile",
    "lag",
    "lead",
    "first_value",
    "last_value",
    "nth_value",
    // date and time
    "date",
    "time",
    "datetime",
    "julianday",
    "unixepoch",
    "strftime",
    "timediff",
    // math
    "acos",
    "acosh",
    "asin",
    "asinh",
    "atan",
    "atan2",
    "atanh",
    "ceil",
    "ceiling",
    "cos",
    "cosh",
    "degrees",
    "exp",
    "floor",
    "ln",
    "log",
    "log10",
    "log2",
    "mod",
    "pi",
    "pow",
    "power",
    "radians",
    "sin",
    "sinh",
    "sqrt",
    "tan",
    "tanh",
    "trunc",
    // JSON, with the operators -> and ->>
    "json",
    "json_array",
    "json_array_length",
    "json_extract",
    "json_insert",
    "json_object",
    "json_patch",
    "json_remove",
    "json_replace",
    "json_set",
    "json_type",
    "json_valid",
    "json_quote",
    "json_group_array",
    "json_group_object",
    "->",
    "->>",
};

// A linear scan ignoring ASCII case, as SQL function names are matched; for example "JSON_Extract"
// matches "json_extract". name must not be null, so authorize checks a2 before calling this.
bool allowed_function(const char *name) {
  for (const char *f : allowed_functions)
    if (strcasecmp(name, f) == 0) return true;
  return false;
}

// The connection's authorizer while a program compiles and runs. For table actions a1 is the table
// name, and for SQLITE_FUNCTION a2 is the function name. SELECT and recursive common table
// expressions always pass. Any action code not listed is denied, and SQLITE_DENY makes the
// statement fail rather than silently skipping a part.
int authorize(void *, int action, const char *a1, const char *a2, const char *, const char *) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    // For example, a SELECT from sqlite_master reaches here as SQLITE_READ with a1 "sqlite_master"
    // and is denied.
    case SQLITE_DELETE: return a1 != nullptr && is_hidden_table(a1) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION: return a2 != nullptr && allowed_function(a2) ? SQLITE_OK : SQLITE_DENY;
    default: return SQLITE_DENY;  // schema, pragmas, attach, transactions
  }
}

// Stops a program that runs past its deadline.
int past_deadline(void *arg) { return clock_type::now() > *static_cast<clock_type::time_point *>(arg); }

// Copies exactly n bytes rather than stopping at a NUL, so a NUL inside a text value appears as \0
// instead of ending the value. Every byte not escaped, non-ASCII bytes included, passes unchanged.
void append_escaped(std::string *out, const char *p, int n) {
  for (int i = 0; i < n; ++i) {
    switch (p[i]) {
      case '\\': *out += "\\\\"; break;
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\0': *out += "\\0"; break;
      default: out->push_back(p[i]);
    }
  }
}

// Folds ASCII letters only: "Price" becomes "price", and bytes of UTF-8 characters stay as they
// are.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Owns the compiled statements of one run and finalizes them in its destructor, so every return of
// run_program releases them.
struct statements {
  std::vector<sqlite3_stmt *> list;
  ~statements() {
    for (sqlite3_stmt *st : list) sqlite3_finalize(st);
  }
};

// The fields of the current record, by lower-case name.
int record_fields(sqlite3 *db, const record_set &set, int64_t rowid,
                  std::map<std::string, std::unique_ptr<owned_value>> *fields) {
  // Reads the whole current record by rowid, with the table name quoted as an identifier.
  std::string sql = "SELECT * FROM " + quote_ident(set.table) + " WHERE rowid = ?1";
  sqlite3_stmt *st = nullptr;
  // A statement that fails to prepare counts as not found, so the caller reports the record as
  // gone.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return 0;
  }
  sqlite3_bind_int64(st, 1, rowid);
  // Only the first row is read; a rowid matches at most one row.
  int found = sqlite3_step(st) == SQLITE_ROW;
  if (found) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      std::unique_ptr<owned_value> v(new owned_value);
      // The value is duplicated because column values become invalid once the statement is
      // finalized below. When two columns fold to the same lower-case name, the later one replaces
      // the earlier.
      v->reset(sqlite3_value_dup(sqlite3_column_value(st, i)));
      (*fields)[lower(sqlite3_column_name(st, i))] = std::move(v);
    }
  }
  sqlite3_finalize(st);
  return found;
}

// Binds every parameter of st. 1, or 0 with the reason in *why.
int bind_parameters(sqlite3_stmt *st, const std::string &argument, bool has_record, int64_t rowid,
                    const std::map<std::string, std::unique_ptr<owned_value>> &fields, std::string *why) {
  // Parameter indexes start at 1; a statement with no parameters binds nothing and succeeds.
  for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
    const char *name = sqlite3_bind_parameter_name(st, i);
    // Refuses an anonymous ? and a numbered ?NNN, whose name starts with '?'.
    if (name == nullptr || name[0] == '\0' || name[0] == '?') {
      *why =
          "program parameter " + std::to_string(i) + " has no name; parameters are :arg, :rowid or a field, as :NAME";
      return 0;
    }
    // Drops the prefix character (:, @ or $), so "$Price" and ":price" both become "price".
    std::string key = lower(name + 1);
    // Checked before the fields, which is why :arg wins over a column named arg. SQLITE_TRANSIENT
    // makes SQLite copy the text.
    if (key == "arg") {
      sqlite3_bind_text(st, i, argument.data(), static_cast<int>(argument.size()), SQLITE_TRANSIENT);
      continue;
    }
    auto f = fields.find(key);
    // A column named rowid is a field, so it wins over the record's rowid. Without a current
    // record, fields is empty and only :arg can bind.
    if (f != fields.end() && f->second->get() != nullptr) {
      sqlite3_bind_value(st, i, f->second->get());
    } else if (key == "rowid" && has_record) {
      sqlite3_bind_int64(st, i, rowid);
    } else {
      *why = "program parameter " + quoted(name) +
             " names nothing: neither :arg, :rowid nor a field of the current record";
      return 0;
    }
  }
  return 1;
}

// Runs SQL and discards any error text; callers see only the result code.
int exec(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

}  // namespace

int run_program(app_context *app, const record_set &set, const std::string &program, const std::string &argument,
                bool may_change, const session_settings &settings, std::string *out, std::string *why) {
  // A refusal returned before any row is read therefore leaves *out empty.
  out->clear();
  sqlite3 *db = app->db;
  int64_t rowid = 0;
  // When current is outside rows, the program runs with no record: only :arg can be bound.
  bool has_record = set.current >= 0 && static_cast<size_t>(set.current) < set.rows.size();
  std::map<std::string, std::unique_ptr<owned_value>> fields;
  if (has_record) {
    rowid = set.rows[static_cast<size_t>(set.current)];
    // The record is read again here, so the fields reflect what is stored now. A record deleted
    // since the set was built refuses the program.
    if (!record_fields(db, set, rowid, &fields)) {
      *why = record_name(set.table, rowid) + " no longer exists";
      return reply_not_found;
    }
  }

  // ".columns PROGRAM" runs nothing: it answers the column names of each
  // statement of PROGRAM that returns rows, a line each, so that a client
  // can head the rows the program gives.
  static const char columns_prefix[] = ".columns ";
  const size_t columns_prefix_len = sizeof columns_prefix - 1;
  // compare with a length works even when program is shorter than the prefix. For ".columns SELECT
  // a FROM t", text points at "SELECT a FROM t".
  bool columns_only = program.compare(0, columns_prefix_len, columns_prefix) == 0;
  const char *text = program.c_str() + (columns_only ? columns_prefix_len : 0);

  // Compile every statement first: nothing runs unless all are acceptable.
  statements prog;
  // The authorizer is active while compiling, so any denied table, function or action fails the
  // prepare before a single statement has run.
  sqlite3_set_authorizer(db, authorize, nullptr);
  const char *tail = text;
  // The length passed to prepare keeps it within the program. The '\0' test also stops at an
  // embedded NUL.
  const char *end = program.c_str() + program.size();
  int rc = SQLITE_OK;
  while (tail < end && *tail != '\0') {
    sqlite3_stmt *st = nullptr;
    const char *before = tail;
    // tail advances past the statement just compiled, so each pass compiles the next statement.
    rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &st, &tail);
    if (rc != SQLITE_OK) {
      *why = "SQL error: " + database_message(db);
      break;
    }
    // A null statement with no error comes from text that is only whitespace or comments.
    if (st != nullptr) prog.list.push_back(st);
    // When tail did not move, another pass would compile the same text again forever.
    if (st == nullptr && tail == before) break;  // nothing left that compiles to a statement
  }
  // The authorizer is removed on both success and failure, so other uses of app->db are not
  // restricted.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  // The statements compiled so far are finalized by prog's destructor.
  if (rc != SQLITE_OK) return reply_bad_item;

  if (columns_only) {
    // A statement that returns no columns, such as an UPDATE, adds no line.
    for (sqlite3_stmt *st : prog.list) {
      int n = sqlite3_column_count(st);
      for (int i = 0; i < n; ++i) {
        if (i > 0) out->push_back('\t');
        const char *name = sqlite3_column_name(st, i);
        // A null name leaves an empty column, but the tab still keeps later names in place.
        if (name != nullptr) append_escaped(out, name, static_cast<int>(strlen(name)));
      }
      if (n > 0) out->push_back('\n');
    }
    return reply_ok;
  }

  bool writes = false;
  // Every statement is bound and classified before any runs, so a bad parameter or a forbidden
  // change refuses the whole program with nothing done.
  for (sqlite3_stmt *st : prog.list) {
    if (!bind_parameters(st, argument, has_record, rowid, fields, why)) return reply_bad_item;
    if (!sqlite3_stmt_readonly(st)) writes = true;
  }
  if (writes && !may_change) {
    *why = "a program that changes data runs only with flag 0 (followed by a commit)";
    return reply_not_permitted;
  }
  bool started = false;
  // The savepoint nests the program inside the session's transaction, so its changes alone can be
  // undone on failure.
  if (writes) {
    int code = begin_change(app, &started, why);
    if (code != reply_ok) return code;
    rc = exec(db, "SAVEPOINT talvor_program");
    if (rc != SQLITE_OK) {
      sqlite_refusal(db, rc, why);
      // started is passed back so that abandon_change deals with whatever begin_change set up.
      abandon_change(app, started);
      return reply_database_error;
    }
  }

  // For example, a program_timeout_ms of 2000 gives a deadline two seconds from now.
  clock_type::time_point deadline = clock_type::now() + std::chrono::milliseconds(settings.program_timeout_ms);
  // The handler is called every 1000 virtual machine instructions. A nonzero return makes the
  // running step fail with SQLITE_INTERRUPT.
  sqlite3_progress_handler(db, 1000, past_deadline, &deadline);
  // Kept while running: a statement recompiled on the way is checked again.
  sqlite3_set_authorizer(db, authorize, nullptr);
  int result = reply_ok;
  for (sqlite3_stmt *st : prog.list) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      int n = sqlite3_column_count(st);
      for (int i = 0; i < n; ++i) {
        if (i > 0) out->push_back('\t');
        // Numbers are converted to text here; a NULL gives a null pointer and so an empty column.
        // The length is read after the text, which gives the length of that text.
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st, i));
        if (text != nullptr) append_escaped(out, text, sqlite3_column_bytes(st, i));
      }
      out->push_back('\n');
      // The limit is checked after each row, so output may pass it by at most one row. For
      // example, with a limit of 1000, 990 bytes plus a 50-byte row gives 1040, and running stops.
      if (out->size() > settings.max_program_output) break;
    }
    // Checked before rc, because the break above leaves rc at SQLITE_ROW.
    if (out->size() > settings.max_program_output) {
      result = reply_limit;
      *why = "limit: program output: " + std::to_string(settings.max_program_output) + " bytes";
      break;
    }
    if (rc != SQLITE_DONE) {
      // Masking with 0xff turns an extended result code into its primary code.
      if ((rc & 0xff) == SQLITE_INTERRUPT) {
        result = reply_limit;
        *why = "limit: program time: " + std::to_string(settings.program_timeout_ms) + " ms";
      } else if ((rc & 0xff) == SQLITE_AUTH) {
        result = reply_not_permitted;
        *why = "SQL error: " + database_message(db);
      } else {
        result = sqlite_refusal(db, rc, why);
      }
      // Later statements do not run. The changes of earlier statements are undone below when the
      // program writes.
      break;
    }
  }
  // Both handlers are removed whatever the outcome; the progress handler points at deadline, a
  // local of this call.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  sqlite3_progress_handler(db, 0, nullptr, nullptr);

  if (writes) {
    // Some errors make SQLite roll back the whole transaction, which also removes the savepoint;
    // autocommit mode shows that case. ROLLBACK TO undoes only the program's changes, and RELEASE
    // then removes the savepoint, keeping any successful changes in the session's transaction.
    if (result != reply_ok && !sqlite3_get_autocommit(db)) exec(db, "ROLLBACK TO talvor_program");
    if (!sqlite3_get_autocommit(db)) exec(db, "RELEASE talvor_program");
    if (result != reply_ok)
      abandon_change(app, started);
    else
      settle_transaction(app);
  }
  // A failed program returns no partial rows.
  if (result != reply_ok) out->clear();
  return result;
}
