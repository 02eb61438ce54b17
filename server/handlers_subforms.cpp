// Subrecords, parent records and moving a subrecord to another parent.
//
// The link between a form and its subform is a foreign key: the subform's
// first single-column foreign key (in column order) that refers to the
// parent's table. Its target column, or the parent's primary key when it
// names none, holds the value that ties a subrecord to its parent.
#include <sqlite3.h>

#include "database.h"
#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "schema.h"
#include "server_shared.h"

namespace {

// The rowids of table whose column (empty: rowid) equals key, in rowid order.
// A reply code: 8, or reply_limit when the rows pass the session's or the
// server's bound, or a database failure; the reason in *why.
int rows_matching(session &s, sqlite3 *db, const std::string &table, const std::string &column, sqlite3_value *key,
                  row_list *rows, std::string *why) {
  std::string sql = "SELECT rowid FROM " + quote_ident(table) + " WHERE " +
                    (column.empty() ? std::string("rowid") : quote_ident(column)) + " = ?1 ORDER BY rowid";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *why = "SQL error: " + database_message(db);
    sqlite3_finalize(st);
    return reply_database_error;
  }
  sqlite3_bind_value(st, 1, key);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (!rows->push_back(sqlite3_column_int64(st, 0))) {
      sqlite3_finalize(st);
      *why = rows_limit_reason(s);
      return reply_limit;
    }
  }
  if (rc != SQLITE_DONE) {
    int code = sqlite_refusal(db, rc, why);
    sqlite3_finalize(st);
    return code;
  }
  sqlite3_finalize(st);
  rows->fit();
  return reply_ok;
}

std::string no_link_reason(const std::string &child, const std::string &parent) {
  return "form " + quoted(child) + " is no subform of form " + quoted(parent) +
         " (no foreign key of it refers to that form)";
}

reply new_set_reply(const record_set &set) { return ok_reply({num(set.id), num(set.form_id)}); }

}  // namespace

reply handle_subset(session &s, const request &req) {
  app_context *app;
  record_set *parent;
  reply r;
  if (!resolve(s, req, 3, 0, &app, &parent, &r)) return r;
  int64_t parent_row;
  std::string why;
  int found = current_record(s, *parent, &parent_row, &why);
  if (found != reply_ok) return fail(found, why);
  std::string named = block_text(req.blocks[2]);
  std::string child;
  parent_link link;
  if (!find_form(app->db, named, &child)) return fail(reply_not_found, no_form_reason(named, *app));
  if (!find_parent_link(app->db, child, parent->table, &link))
    return fail(reply_not_found, no_link_reason(child, parent->table));
  owned_value key;
  if (!read_column(app->db, parent->table, link.parent_key, parent_row, &key))
    return fail(reply_not_found, record_name(parent->table, parent_row) + " no longer exists");
  uint64_t epoch = s.shared->cat.id_epoch();
  row_list rows(&s.rows);
  int code = rows_matching(s, app->db, child, link.column, key.get(), &rows, &why);
  if (code != reply_ok) return fail(code, why);
  found_ids(s, app->app_id, child, rows);

  record_set *set = new_set(s, app->app_id, &why);
  if (set == nullptr) return fail(reply_limit, why);
  set->table = child;
  set->form_id = s.shared->cat.form_id(app->app_id, child);
  set->rows.swap(rows);
  set->current = set->rows.empty() ? -1 : 0;
  set->is_subset = true;
  set->link = link;
  set->parent_rowid = parent_row;
  set->found_epoch = epoch;
  set->parent_epoch = parent->found_epoch;
  return new_set_reply(*set);
}

reply handle_parent(session &s, const request &req) {
  app_context *app;
  record_set *child;
  reply r;
  if (!resolve(s, req, 2, 0, &app, &child, &r)) return r;
  int64_t child_row;
  std::string why;
  int found = current_record(s, *child, &child_row, &why);
  if (found != reply_ok) return fail(found, why);
  // A subset knows which parent it came from; any other set uses the
  // form's first parent link.
  parent_link link;
  if (child->is_subset)
    link = child->link;
  else if (!find_parent_link(app->db, child->table, std::string(), &link))
    return fail(reply_not_found,
                "form " + quoted(child->table) + " has no parent form (no foreign key of it refers to a form)");
  owned_value key;
  if (!read_column(app->db, child->table, link.column, child_row, &key))
    return fail(reply_not_found, record_name(child->table, child_row) + " no longer exists");
  if (sqlite3_value_type(key.get()) == SQLITE_NULL)
    return fail(reply_not_found, record_name(child->table, child_row) + " has no parent record (its field " +
                                     quoted(link.column) + " is absent)");
  uint64_t epoch = s.shared->cat.id_epoch();
  row_list rows(&s.rows);
  int code = rows_matching(s, app->db, link.parent_table, link.parent_key, key.get(), &rows, &why);
  if (code != reply_ok) return fail(code, why);
  found_ids(s, app->app_id, link.parent_table, rows);
  if (rows.empty())
    return fail(reply_not_found, "the parent record of " + record_name(child->table, child_row) + " is not in form " +
                                     quoted(link.parent_table));

  record_set *set = new_set(s, app->app_id, &why);
  if (set == nullptr) return fail(reply_limit, why);
  set->table = link.parent_table;
  set->form_id = s.shared->cat.form_id(app->app_id, link.parent_table);
  set->rows.swap(rows);
  set->current = 0;
  set->found_epoch = epoch;
  return new_set_reply(*set);
}

reply handle_reparent(session &s, const request &req) {
  app_context *app;
  record_set *source;
  reply r;
  if (!resolve(s, req, 4, 1, &app, &source, &r)) return r;
  record_set *target = session_set(s, app, req.blocks[3], &r);
  if (target == nullptr) return r;
  int64_t row, new_parent;
  std::string why;
  int found = current_record(s, *source, &row, &why);
  if (found == reply_ok) found = current_record(s, *target, &new_parent, &why);
  if (found != reply_ok) return fail(found, why);

  // The subset text names the subform the moved record belongs to; empty
  // means the source set's own form.
  std::string named = block_text(req.blocks[2]);
  std::string child;
  if (!named.empty() && !find_form(app->db, named, &child)) return fail(reply_not_found, no_form_reason(named, *app));
  if (!named.empty() && child != source->table)
    return fail(reply_not_found, "form " + quoted(child) + " is not the form of " + set_name(*source) + " (" +
                                     quoted(source->table) + ")");
  parent_link link;
  if (!find_parent_link(app->db, source->table, target->table, &link))
    return fail(reply_not_found, no_link_reason(source->table, target->table));
  owned_value key;
  if (!read_column(app->db, target->table, link.parent_key, new_parent, &key))
    return fail(reply_not_found, record_name(target->table, new_parent) + " no longer exists");

  if (s.shared->cat.record_locked(app->app_id, source->table, row, s.id))
    return fail(reply_locked, record_name(source->table, row) + " is held by another session's uncommitted change");
  bool started = false;
  int code = begin_change(app, &started, &why);
  if (code != reply_ok) return fail(code, why);
  std::string sql =
      "UPDATE " + quote_ident(source->table) + " SET " + quote_ident(link.column) + " = ?1 WHERE rowid = ?2";
  sqlite3_stmt *st = nullptr;
  int rc = sqlite3_prepare_v2(app->db, sql.c_str(), -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_value(st, 1, key.get());
    sqlite3_bind_int64(st, 2, row);
    rc = sqlite3_step(st);
  }
  if (rc != SQLITE_DONE) {
    code = sqlite_refusal(app->db, rc, &why);
    sqlite3_finalize(st);
    abandon_change(app, started);
    return fail(code, why);
  }
  sqlite3_finalize(st);
  if (sqlite3_changes(app->db) == 0) {
    abandon_change(app, started);
    return fail(reply_not_found, record_name(source->table, row) + " no longer exists");
  }

  // A subset holds the subrecords of one parent: a record moved away leaves it.
  if (source->is_subset && source->link.column == link.column &&
      (source->link.parent_table != target->table || source->parent_rowid != new_parent))
    remove_at(*source, source->current);
  return ok_reply();
}
