// Forms, record sets, searching and sorting.
#include <sqlite3.h>

#include <unordered_set>

#include "database.h"
#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "schema.h"
#include "search_items.h"
#include "server_shared.h"

namespace {

// Blocks of a search before its items: application, form, set, the two
// options, and three fixed numbers.
const size_t search_fixed_blocks = 8;

// One numbered parameter of a search: conditions are put together first, with their values kept
// apart here, and bound only after the statement is prepared.
struct bound_text {
  int index;
  std::string text;
};

// Builds the WHERE clause of a search. Only schema names and fixed text
// enter the SQL; every value is a numbered parameter listed in *params.
// 0 with the reason in *why for an item that cannot be used.
int build_conditions(sqlite3 *db, const std::string &table, const std::vector<std::string> &items, std::string *where,
                     std::vector<bound_text> *params, std::string *why) {
  // Parameter numbers are given out in item order, so two value items become ?1 and ?2; an item
  // with no parameter takes no number.
  int next = 1;
  std::vector<std::string> conditions;
  for (const std::string &item : items) {
    search_condition c;
    std::string text = block_text(item);
    int rc = parse_search_item(text, &c);
    // Items that parse to nothing add no condition; a search whose items are all empty finds every
    // record of the set's form.
    if (rc == item_empty) continue;
    if (rc != item_ok) {
      *why = "search item " + quoted(text) +
             " is not FIELD OP VALUE (OP one of = <> != < > <= >=; a backslash escapes the next "
             "character)";
      return 0;
    }
    std::string column;
    bool alias = false;
    if (!find_column(db, table, c.field, &column, &alias)) {
      *why = "search item " + quoted(text) + ": " + no_field_reason(c.field, table);
      return 0;
    }
    std::string col = quote_ident(column);
    std::string cond;
    if (c.is_pattern) {
      // A pattern item gives GLOB for = and NOT GLOB for any other operator, so a pattern with <
      // is matched as NOT GLOB.
      cond = col + (c.op == op_eq ? " GLOB ?" : " NOT GLOB ?") + num(next);
      params->push_back({next++, c.pattern});
    } else if (c.value.empty() && c.op == op_eq) {
      // An empty value with = matches both NULL and empty text, since a client cannot tell them
      // apart in a search item.
      cond = "(" + col + " IS NULL OR " + col + " = '')";
    } else if (c.value.empty() && c.op == op_ne) {
      // An empty value with <> or != keeps only records holding a non-empty value; NULL fails both
      // parts.
      cond = "(" + col + " IS NOT NULL AND " + col + " <> '')";
    } else {
      cond = col + " " + search_op_sql(c.op) + " ?" + num(next);
      params->push_back({next++, c.value});
    }
    conditions.push_back(cond);
  }
  // With no conditions *where is left as it was, so the SELECT has no WHERE clause.
  if (!conditions.empty()) *where = " WHERE " + all_of(conditions);
  return 1;
}

// The key value a subset's rows must hold in their link column.
int subset_key(sqlite3 *db, const record_set &set, owned_value *key) {
  // Nonzero when the parent record still exists and its key was read into *key.
  return read_column(db, set.link.parent_table, set.link.parent_key, set.parent_rowid, key);
}

}  // namespace

reply handle_form_lookup(session &s, const request &req) {
  if (req.blocks.size() != 2) return fail(reply_malformed, blocks_reason(req, 2));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  std::string name = block_text(req.blocks[1]);
  std::string table;
  // The client reads the number -1 as "no such form"; the reason follows it as the last block.
  if (!find_form(app->db, name, &table)) return refused_number(-1, no_form_reason(name, *app));
  // The id comes from the shared catalogue, so it depends on the application and table, not on
  // this session.
  return number_reply(s.shared->cat.form_id(app->app_id, table));
}

reply handle_allocate_set(session &s, const request &req) {
  if (req.blocks.size() != 1) return fail(reply_malformed, blocks_reason(req, 1));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  std::string why;
  record_set *set = new_set(s, app->app_id, &why);
  // A set that cannot be made is a limit refusal: the session holds as many sets as it may, or
  // every id is in use.
  if (set == nullptr) return fail(reply_limit, why);
  return number_reply(set->id);
}

reply handle_bind_set(session &s, const request &req) {
  if (req.blocks.size() != 3) return fail(reply_malformed, blocks_reason(req, 3));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  long long set_id, form_id;
  if (!block_int(req.blocks[1], &set_id)) return fail(reply_malformed, not_number_reason("set id", req.blocks[1]));
  if (!block_int(req.blocks[2], &form_id)) return fail(reply_malformed, not_number_reason("form id", req.blocks[2]));
  auto it = s.sets.find(static_cast<int>(set_id));
  // The range check guards against a truncating cast that happens to hit an open set; a set of
  // another application counts as not open.
  if (set_id < 1 || set_id > 0x7fffffff || it == s.sets.end() || it->second.app_id != app->app_id)
    return fail(reply_not_found, not_open_reason(set_id, *app));
  std::string table;
  if (form_id < 1 || form_id > 0x7fffffff || !s.shared->cat.form_table(app->app_id, static_cast<int>(form_id), &table))
    return fail(reply_not_found, "form " + num(form_id) + " is no form id of application " + quoted(app->name));
  // The catalogue may still name a table that the application's database no longer has; the check
  // also gives the table's name as the database has it.
  if (!find_form(app->db, table, &table))
    return fail(reply_not_found,
                "form " + num(form_id) + " (" + quoted(table) + ") is no longer in application " + quoted(app->name));
  record_set &set = it->second;
  set.form_id = static_cast<int>(form_id);
  set.table = table;
  // Binding starts the set anew: its rows and their room go back, it has no current record and is
  // no longer a subset, whatever it was before.
  set.rows.release();
  set.current = -1;
  set.is_subset = false;
  set.found_epoch = s.shared->cat.id_epoch();
  return ok_reply();
}

reply handle_search(session &s, const request &req) {
  if (req.blocks.size() < search_fixed_blocks)
    return fail(reply_malformed, blocks_reason(req, search_fixed_blocks, true));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  // Index 0 stays unused so numbers[i] lines up with block i; block 1 is the form id and block 2
  // the set id, so both must also be numbers.
  long long numbers[search_fixed_blocks];
  for (size_t i = 1; i < search_fixed_blocks; ++i) {
    if (!block_int(req.blocks[i], &numbers[i])) return fail(reply_malformed, not_number_reason("block", req.blocks[i]));
  }
  record_set *set = session_set(s, app, req.blocks[2], &r);
  if (set == nullptr) return r;
  if (numbers[1] != set->form_id)
    return fail(reply_malformed,
                "form " + num(numbers[1]) + " is not the form of " + set_name(*set) + " (" + num(set->form_id) + ")");

  // Checked before any item is parsed, so an oversized search costs no SQL work.
  if (req.blocks.size() - search_fixed_blocks > max_search_items) return fail(reply_limit, items_limit_reason());
  std::vector<std::string> items(req.blocks.begin() + search_fixed_blocks, req.blocks.end());
  std::string where;
  std::vector<bound_text> params;
  std::string why;
  if (!build_conditions(app->db, set->table, items, &where, &params, &why)) return fail(reply_bad_item, why);

  owned_value key;
  // The parent key's parameter follows the item parameters: with two value items it is ?3.
  int key_index = static_cast<int>(params.size()) + 1;
  // The parent is checked before its key is read, so a reparented or replaced parent is refused
  // rather than searched under a stale key.
  if (subset_parent_found(s, *set, &why) != reply_ok) return fail(reply_not_found, why);
  if (set->is_subset) {
    if (!subset_key(app->db, *set, &key)) return fail(reply_not_found, parent_gone_reason(*set));
    where += (where.empty() ? " WHERE " : " AND ") + quote_ident(set->link.column) + " = ?" + num(key_index);
  }

  // Ordering by rowid gives found_ids the rowid order it expects.
  std::string sql = "SELECT rowid FROM " + quote_ident(set->table) + where + " ORDER BY rowid";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(app->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    why = "SQL error: " + database_message(app->db);
    sqlite3_finalize(st);
    return fail(reply_bad_item, why);
  }
  for (const bound_text &p : params)
    sqlite3_bind_text(st, p.index, p.text.data(), static_cast<int>(p.text.size()), SQLITE_TRANSIENT);
  if (set->is_subset) sqlite3_bind_value(st, key_index, key.get());

  // What the set held is replaced: its room goes back first.
  set->rows.release();
  // From here on a failure leaves the set empty with no current record, not holding its old rows.
  set->current = -1;
  set->found_epoch = s.shared->cat.id_epoch();
  // The new rows are counted against the session's row room, so push_back fails at the session or
  // row limit.
  row_list rows(&s.rows);
  long every = s.shared->settings.progress_every;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (!rows.push_back(sqlite3_column_int64(st, 0))) {
      sqlite3_finalize(st);
      return fail(reply_limit, rows_limit_reason(s));
    }
    // With progress_every 1000, progress goes out after rows 1000, 2000 and so on; 0 or less sends
    // none.
    if (every > 0 && rows.size() % static_cast<size_t>(every) == 0)
      send_progress(s, static_cast<long long>(rows.size()));
  }
  if (rc != SQLITE_DONE) {
    int code = sqlite_refusal(app->db, rc, &why);
    sqlite3_finalize(st);
    return fail(code, why);
  }
  sqlite3_finalize(st);

  // The row list is shrunk to its size before the ids are noted and it is swapped into the set.
  rows.fit();
  found_ids(s, app->app_id, set->table, rows);
  set->rows.swap(rows);
  set->current = set->rows.empty() ? -1 : 0;
  // The lock state is that of the first record, which is now current.
  return ok_reply({num(static_cast<long long>(set->rows.size())), num(lock_state(s, *set, 0))});
}

reply handle_sort(session &s, const request &req) {
  // At least the application, the set, the item count and one item.
  if (req.blocks.size() < 4) return fail(reply_malformed, blocks_reason(req, 4, true));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  record_set *set = session_set(s, app, req.blocks[1], &r);
  if (set == nullptr) return r;
  long long count;
  if (!block_int(req.blocks[2], &count)) return fail(reply_malformed, not_number_reason("item count", req.blocks[2]));
  // The stated count must match the blocks that follow it: count 2 with blocks name:1 and age:-1
  // passes.
  if (count != static_cast<long long>(req.blocks.size() - 3))
    return fail(reply_malformed, "the sort names " + count_of(count, "item") + " but carries " +
                                     num(static_cast<long long>(req.blocks.size() - 3)));
  if (req.blocks.size() - 3 > max_search_items) return fail(reply_limit, items_limit_reason());

  std::string order;
  for (size_t i = 3; i < req.blocks.size(); ++i) {
    sort_key k;
    std::string column;
    bool alias = false;
    std::string text = block_text(req.blocks[i]);
    if (!parse_sort_item(text, &k))
      return fail(reply_bad_item, "sort item " + quoted(text) + " is not FIELD:1 or FIELD:-1");
    if (!find_column(app->db, set->table, k.field, &column, &alias))
      return fail(reply_bad_item, "sort item " + quoted(text) + ": " + no_field_reason(k.field, set->table));
    // Each key is a checked column name, quoted; only the direction word comes from the item.
    order += quote_ident(column) + (k.descending ? " DESC, " : " ASC, ");
  }
  // rowid as the last key keeps equal values in a fixed order: name:1, age:-1 gives "name" ASC,
  // "age" DESC, rowid.
  order += "rowid";

  // The set's rowids go in as one bound JSON array: any number of them,
  // and nothing but digits from our own list.
  std::string ids = "[";
  // A set of rowids 3, 7 and 12 binds "[3,7,12]"; an empty set binds "[]" and the sort finds
  // nothing.
  for (size_t i = 0; i < set->rows.size(); ++i) ids += (i ? "," : "") + num(set->rows[i]);
  ids += "]";
  std::string sql = "SELECT rowid FROM " + quote_ident(set->table) +
                    " WHERE rowid IN (SELECT value FROM json_each(?1)) ORDER BY " + order;
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(app->db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string why = "SQL error: " + database_message(app->db);
    sqlite3_finalize(st);
    // A prepare failure here is a database error, not a bad item, since every column was found
    // beforehand.
    return fail(reply_database_error, why);
  }
  sqlite3_bind_text(st, 1, ids.data(), static_cast<int>(ids.size()), SQLITE_TRANSIENT);
  // The same ids or fewer, in a new order: they fit the set's room. The
  // copy lives for this request only.
  std::vector<int64_t> rows;
  rows.reserve(set->rows.size());
  int rc;
  // At most as many rows as the set held are taken; stopping early leaves rc at SQLITE_ROW, which
  // the check below accepts.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW && rows.size() < set->rows.size())
    rows.push_back(sqlite3_column_int64(st, 0));
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::string why;
    int code = sqlite_refusal(app->db, rc, &why);
    sqlite3_finalize(st);
    return fail(code, why);
  }
  sqlite3_finalize(st);

  // The current record stays current wherever it moved to; records
  // deleted meanwhile drop out.
  int64_t current = 0;
  // The current rowid is taken before the rows are replaced, as the old index no longer means
  // anything afterwards.
  bool had_current = current_rowid(*set, &current);
  set->rows.replace(rows);
  // When the current record was deleted meanwhile, or there was none, the first record becomes
  // current.
  set->current = set->rows.empty() ? -1 : 0;
  if (had_current) {
    for (size_t i = 0; i < set->rows.size(); ++i) {
      if (set->rows[i] == current) set->current = static_cast<long>(i);
    }
  }
  return ok_reply({num(static_cast<long long>(set->rows.size()))});
}

reply handle_close_set(session &s, const request &req) {
  // Five blocks are required, but only the application and the set id are read.
  if (req.blocks.size() != 5) return fail(reply_malformed, blocks_reason(req, 5));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  long long id;
  if (!block_int(req.blocks[1], &id)) return fail(reply_malformed, not_number_reason("set id", req.blocks[1]));
  auto it = s.sets.find(static_cast<int>(id));
  if (id < 1 || id > 0x7fffffff || it == s.sets.end() || it->second.app_id != app->app_id)
    return fail(reply_not_found, not_open_reason(id, *app));
  // close_set also gives the set's id back for a later allocation.
  close_set(s, it);
  return ok_reply();
}
