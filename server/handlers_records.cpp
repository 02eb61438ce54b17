// Navigation, field values and record edits.
#include <sqlite3.h>

#include "database.h"
#include "field_value.h"
#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "schema.h"
#include "schema_forms.h"
#include "server_shared.h"

namespace {

// The catalogue forms tell what there is; they are not changed by clients.
std::string read_only_reason(const record_set &set) { return "form " + quoted(set.table) + " is read-only"; }

// An absent (NULL) value travels as a text whose first byte is ESC.
const char absent_value[] = "\x1b";

// The value of a change, when there is one: parameter 1, the rowid
// following it; an absent one is bound as NULL.
struct change_value {
  bool present = false;
  bool absent = false;
  std::string text;
};

// Runs one change statement on the current record of a set after checking
// that no other session holds it. A reply code; a failure's reason in *why.
int change_current(session &s, app_context *app, const record_set &set, const std::string &sql,
                   const change_value &value, std::string *why) {
  int64_t rowid;
  int found = current_record(s, set, &rowid, why);
  if (found != reply_ok) return found;
  if (s.shared->cat.record_locked(app->app_id, set.table, rowid, s.id)) {
    *why = record_name(set.table, rowid) + " is held by another session's uncommitted change";
    return reply_locked;
  }
  bool started = false;
  int code = begin_change(app, &started, why);
  if (code != reply_ok) return code;
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(app->db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    int n = 1;
    if (value.present && value.absent) {
      sqlite3_bind_null(st, n++);
    } else if (value.present) {
      sqlite3_bind_text(st, n++, value.text.data(), static_cast<int>(value.text.size()), SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(st, n, rowid);
    rc = sqlite3_step(st);
  }
  if (rc != SQLITE_DONE) {
    code = sqlite_refusal(app->db, rc, why);
    sqlite3_finalize(st);
    abandon_change(app, started);
    return code;
  }
  sqlite3_finalize(st);
  if (sqlite3_changes(app->db) == 0) {  // the record is gone
    abandon_change(app, started);
    *why = record_name(set.table, rowid) + " no longer exists";
    return reply_not_found;
  }
  return reply_ok;
}

}  // namespace

reply handle_total(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 2, 0, &app, &set, &r)) return r;
  return ok_reply({num(static_cast<long long>(set->rows.size()))});
}

reply handle_move(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 3, 0, &app, &set, &r)) return r;
  long long pos;
  if (!block_int(req.blocks[2], &pos)) return fail(reply_malformed, not_number_reason("position", req.blocks[2]));
  // The first position of an empty set is accepted: every new set is moved
  // there, and an empty one is a normal outcome (a record without
  // subrecords). It leaves no current record.
  if (pos == 0 && set->rows.empty()) {
    set->current = -1;
    return ok_reply({num(0)});
  }
  if (pos < 0 || pos >= static_cast<long long>(set->rows.size()))
    return fail(reply_out_of_range,
                // The wire counts from 0, the people reading this from 1.
                "position " + num(pos) + " (record " + num(pos + 1) + ") is outside the set of " +
                    count_of(static_cast<long long>(set->rows.size()), "record"));
  set->current = static_cast<long>(pos);
  return ok_reply({num(lock_state(s, *set, set->current))});
}

reply handle_position(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 2, 0, &app, &set, &r)) return r;
  return ok_reply({num(set->current)});
}

reply handle_get_value(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 4, 0, &app, &set, &r)) return r;
  long long unused;
  if (!block_int(req.blocks[2], &unused)) return fail(reply_malformed, not_number_reason("block", req.blocks[2]));
  int64_t rowid;
  std::string why;
  int found = current_record(s, *set, &rowid, &why);
  if (found != reply_ok) return fail(found, why);
  std::string field = block_text(req.blocks[3]);
  std::string column;
  bool alias = false;
  if (!find_column(app->db, set->table, field, &column, &alias))
    return fail(reply_not_found, no_field_reason(field, set->table));
  // A large value takes its room among the replies being sent (or is
  // refused) before it is read; it is then held once, in the reply. The
  // header and the two numbers add less than 96 bytes.
  int type = 0;
  std::string value;
  int rc = read_field_value(
      app->db, set->table, column, rowid, [&s](size_t n) { return hold_reply_room(s, n + 96); }, &type, &value);
  if (rc == field_refused) return fail(reply_limit, reply_memory_reason(s));
  if (rc != field_read) return fail(reply_not_found, record_name(set->table, rowid) + " no longer exists");

  // The two numbers: SQLite's storage class of the value and its length.
  reply out;
  out.code = reply_value;
  if (type == SQLITE_NULL) {
    out.blocks = {num(type), num(0), absent_value};
  } else {
    long long len = static_cast<long long>(value.size());
    out.blocks.reserve(3);
    out.blocks.push_back(num(type));
    out.blocks.push_back(num(len));
    out.blocks.push_back(std::move(value));
  }
  return out;
}

reply handle_set_value(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  // Blocks: 1, application, set, field, value.
  if (!resolve(s, req, 5, 1, &app, &set, &r, 1)) return r;
  if (is_schema_form(set->table)) return fail(reply_not_permitted, read_only_reason(*set));
  long long first;
  if (!block_int(req.blocks[0], &first)) return fail(reply_malformed, not_number_reason("block", req.blocks[0]));
  std::string field = block_text(req.blocks[3]);
  std::string column;
  bool alias = false;
  if (!find_column(app->db, set->table, field, &column, &alias))
    return fail(reply_not_found, no_field_reason(field, set->table));
  // The rowid alias is the record's identity, which sets refer to.
  if (alias)
    return fail(reply_not_permitted, "field " + quoted(column) + " of form " + quoted(set->table) +
                                         " is the record's id, which does not change");

  change_value value;
  value.present = true;
  value.text = block_text(req.blocks[4]);
  // A value starting with ESC stands for absent, as in replies.
  value.absent = !value.text.empty() && value.text[0] == '\x1b';
  std::string why;
  int code = change_current(
      s, app, *set, "UPDATE " + quote_ident(set->table) + " SET " + quote_ident(column) + " = ?1 WHERE rowid = ?2",
      value, &why);
  return code == reply_ok ? ok_reply() : fail(code, why);
}

reply handle_create(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 3, 1, &app, &set, &r)) return r;
  if (is_schema_form(set->table)) return fail(reply_not_permitted, read_only_reason(*set));
  long long form;
  if (!block_int(req.blocks[2], &form)) return fail(reply_malformed, not_number_reason("form id", req.blocks[2]));
  if (form != set->form_id)
    return fail(reply_malformed,
                "form " + num(form) + " is not the form of " + set_name(*set) + " (" + num(set->form_id) + ")");

  // Room for the new row in the set, before anything is changed.
  if (!set->rows.reserve_more(1)) return fail(reply_limit, rows_limit_reason(s));
  owned_value key;
  std::string why;
  if (subset_parent_found(s, *set, &why) != reply_ok) return fail(reply_not_found, why);
  if (set->is_subset && !read_column(app->db, set->link.parent_table, set->link.parent_key, set->parent_rowid, &key))
    return fail(reply_not_found, parent_gone_reason(*set));
  bool started = false;
  int code = begin_change(app, &started, &why);
  if (code != reply_ok) return fail(code, why);
  // The record gets an id never used in the table; only a table whose
  // columns take every name of the rowid is left to SQLite's choice.
  int64_t id = 0;
  code = next_record_id(app, set->table, &id, &why);
  if (code != reply_ok) {
    abandon_change(app, started);
    return fail(code, why);
  }
  std::string rowid;
  bool fresh = rowid_name(app->db, set->table, &rowid);
  std::string columns, values;
  if (fresh) {
    columns = quote_ident(rowid);
    values = "?2";
  }
  if (set->is_subset) {
    // A new subrecord belongs to the set's parent record.
    columns += (columns.empty() ? "" : ", ") + quote_ident(set->link.column);
    values += values.empty() ? "?1" : ", ?1";
  }
  std::string sql = "INSERT INTO " + quote_ident(set->table) +
                    (columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + values + ")");
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(app->db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    if (set->is_subset) sqlite3_bind_value(st, 1, key.get());
    if (fresh) sqlite3_bind_int64(st, 2, id);
    rc = sqlite3_step(st);
  }
  if (rc != SQLITE_DONE) {
    code = sqlite_refusal(app->db, rc, &why);
    sqlite3_finalize(st);
    abandon_change(app, started);
    return fail(code, why);
  }
  sqlite3_finalize(st);
  int64_t made = sqlite3_last_insert_rowid(app->db);
  set->rows.push_back(made);
  set->current = static_cast<long>(set->rows.size()) - 1;
  // Until the commit, the record exists only in this transaction.
  app->created.emplace_back(set->table, made);
  return ok_reply();
}

reply handle_remove(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 2, 0, &app, &set, &r)) return r;
  if (set->current < 0) return fail(reply_out_of_range, set_name(*set) + " has no current record");
  remove_at(*set, set->current);
  return ok_reply();
}

reply handle_delete(session &s, const request &req) {
  app_context *app;
  record_set *set;
  reply r;
  if (!resolve(s, req, 2, 2, &app, &set, &r)) return r;
  if (is_schema_form(set->table)) return fail(reply_not_permitted, read_only_reason(*set));
  int64_t rowid;
  std::string why;
  int found = current_record(s, *set, &rowid, &why);
  if (found != reply_ok) return fail(found, why);
  int code = change_current(s, app, *set, "DELETE FROM " + quote_ident(set->table) + " WHERE rowid = ?1",
                            change_value(), &why);
  if (code != reply_ok) return fail(code, why);
  // No follow-up commit comes after a delete, so it is committed here.
  code = commit_changes(app, &why);
  if (code != reply_ok) return fail(code, why);
  std::string table = set->table;
  forget_row(s, app->app_id, table, rowid);
  return ok_reply({num(static_cast<long long>(set->rows.size())), num(lock_state(s, *set, set->current))});
}
