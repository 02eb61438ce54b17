// Replies and the lookups every handler starts with.
#include <stdio.h>

#include "catalog.h"
#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "search_items.h"
#include "server_shared.h"

// The reason goes through reason_text and becomes the reply's only and last block, with refused
// set.
reply fail(int code, const std::string &reason) {
  reply r;
  r.code = code;
  r.blocks.push_back(reason_text(reason));
  r.refused = true;
  return r;
}

// A number reply that refuses carries the number first (for example -1) and the reason as its last
// block.
reply refused_number(long long n, const std::string &reason) {
  reply r = number_reply(n);
  r.blocks.push_back(reason_text(reason));
  r.refused = true;
  return r;
}

std::string no_field_reason(const std::string &field, const std::string &table) {
  return "no field " + quoted(field) + " in form " + quoted(table);
}

std::string no_form_reason(const std::string &name, const app_context &app) {
  return "no form " + quoted(name) + " in application " + quoted(app.name);
}

// The text states the block count the command expects, with "at least" when at_least is set, and
// the count that req.blocks actually holds.
std::string blocks_reason(const request &req, size_t expected, bool at_least) {
  return "command " + num(req.code) + " takes " + (at_least ? "at least " : "") +
         count_of(static_cast<long long>(expected), "block") + ", not " +
         num(static_cast<long long>(req.blocks.size()));
}

std::string not_number_reason(const char *what, const std::string &block) {
  return std::string(what) + " " + quoted(block_text(block)) + " is not a number";
}

std::string rows_limit_reason(const session &s) {
  return "limit: record ids of one session's sets: " +
         num(static_cast<long long>(s.shared->settings.max_session_rows)) +
         ", of all sessions' sets together: " + num(static_cast<long long>(s.shared->settings.max_rows));
}

std::string items_limit_reason() {
  return "limit: items of a search or sort: " + num(static_cast<long long>(max_search_items));
}

std::string reply_memory_reason(session &s) {
  return "limit: memory of the replies being sent at once: " + num(static_cast<long long>(s.shared->replies.limit())) +
         " bytes";
}

std::string set_name(const record_set &set) { return "set " + num(set.id); }

std::string record_name(const std::string &table, int64_t rowid) {
  return "the record with id " + num(rowid) + " in form " + quoted(table);
}

std::string parent_gone_reason(const record_set &set) {
  return "the parent record of " + set_name(set) + ", " + record_name(set.link.parent_table, set.parent_rowid) +
         ", no longer exists";
}

std::string not_open_reason(long long set_id, const app_context &app) {
  return "set " + num(set_id) + " is not open in this session for application " + quoted(app.name);
}

reply ok_reply(std::vector<std::string> blocks) {
  reply r;
  r.code = reply_ok;
  r.blocks = std::move(blocks);
  return r;
}

// 32 bytes hold any long long in %lld form, which is at most 20 characters.
std::string num(long long n) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", n);
  return buf;
}

reply number_reply(long long n) {
  reply r;
  r.code = reply_number;
  r.blocks.push_back(num(n));
  return r;
}

// The checks run in order: a number, an application open in this session, logged in, and a high
// enough level. The first one that fails sets *r and returns null.
app_context *session_app(session &s, const std::string &block, int min_level, reply *r) {
  long long id;
  if (!block_int(block, &id)) {
    *r = fail(reply_malformed, not_number_reason("application id", block));
    return nullptr;
  }
  auto it = s.apps.find(static_cast<int>(id));
  // Ids outside 1..0x7fffffff are reported as not open, just like ids the session does not hold.
  if (id < 1 || id > 0x7fffffff || it == s.apps.end()) {
    *r = fail(reply_not_found, "application " + num(id) + " is not open in this session");
    return nullptr;
  }
  app_context *app = it->second.get();
  if (!app->logged_in) {
    *r = fail(reply_login_refused, "application " + quoted(app->name) + " is not logged in in this session");
    return nullptr;
  }
  if (app->level < min_level) {
    *r = fail(reply_not_permitted, "user " + quoted(app->user) + " has level " + num(app->level) + " in application " +
                                       quoted(app->name) + "; this needs level " + num(min_level));
    return nullptr;
  }
  return app;
}

// A set found under another application's id is reported as not open, so one application cannot
// reach another's sets.
record_set *session_set(session &s, const app_context *app, const std::string &block, reply *r) {
  long long id;
  if (!block_int(block, &id)) {
    *r = fail(reply_malformed, not_number_reason("set id", block));
    return nullptr;
  }
  auto it = s.sets.find(static_cast<int>(id));
  if (id < 1 || id > 0x7fffffff || it == s.sets.end() || it->second.app_id != app->app_id) {
    *r = fail(reply_not_found, not_open_reason(id, *app));
    return nullptr;
  }
  // A negative form_id marks a set that exists but is not yet bound to a form.
  if (it->second.form_id < 0) {
    *r = fail(reply_not_found, "set " + num(id) + " is bound to no form yet");
    return nullptr;
  }
  return &it->second;
}

// The block count must match exactly. The application id sits at app_index and the set id in the
// block right after it.
bool resolve(session &s, const request &req, size_t blocks, int min_level, app_context **app, record_set **set,
             reply *r, size_t app_index) {
  if (req.blocks.size() != blocks) {
    *r = fail(reply_malformed, blocks_reason(req, blocks));
    return false;
  }
  *app = session_app(s, req.blocks[app_index], min_level, r);
  if (*app == nullptr) return false;
  *set = session_set(s, *app, req.blocks[app_index + 1], r);
  return *set != nullptr;
}

// Returns 0 when current is -1 or past the end, which happens when the set is empty or nothing is
// selected.
int current_rowid(const record_set &set, int64_t *rowid) {
  if (set.current < 0 || static_cast<size_t>(set.current) >= set.rows.size()) return 0;
  *rowid = set.rows[static_cast<size_t>(set.current)];
  return 1;
}

// The rowid may have been deleted and handed to a new record since the set was found
// (found_epoch). The catalog detects this, and the result is then not found instead of the wrong
// record.
int current_record(session &s, const record_set &set, int64_t *rowid, std::string *why) {
  if (!current_rowid(set, rowid)) {
    *why = set_name(set) + " has no current record";
    return reply_out_of_range;
  }
  if (s.shared->cat.reused_since(set.app_id, set.table, *rowid, set.found_epoch)) {
    *why = record_name(set.table, *rowid) + " is a new one, not the record " + set_name(set) + " found";
    return reply_not_found;
  }
  return reply_ok;
}

// Sets that are not subsets pass. A subset's parent is checked against parent_epoch the same way
// current_record checks a record.
int subset_parent_found(session &s, const record_set &set, std::string *why) {
  if (!set.is_subset) return reply_ok;
  if (s.shared->cat.reused_since(set.app_id, set.link.parent_table, set.parent_rowid, set.parent_epoch)) {
    *why = "the parent record of " + set_name(set) + ", " + record_name(set.link.parent_table, set.parent_rowid) +
           ", is a new one, not the record the set was made from";
    return reply_not_found;
  }
  return reply_ok;
}

// An index outside the set gives 0. Otherwise the result is whatever the catalog reports for that
// rowid and this session's id.
int lock_state(session &s, const record_set &set, long i) {
  if (i < 0 || static_cast<size_t>(i) >= set.rows.size()) return 0;
  return s.shared->cat.record_locked(set.app_id, set.table, set.rows[static_cast<size_t>(i)], s.id);
}

// The per-session limit is checked before an id is taken from the shared pool, where 0 means none
// is free. s.sets[id] creates the entry.
record_set *new_set(session &s, int app_id, std::string *why) {
  if (s.sets.size() >= s.shared->settings.max_sets) {
    *why = "limit: sets of one session: " + num(static_cast<long long>(s.shared->settings.max_sets));
    return nullptr;
  }
  int id = s.shared->set_ids.take();
  if (id == 0) {
    *why = "limit: set ids: every one is in use";
    return nullptr;
  }
  record_set &set = s.sets[id];
  set.id = id;
  set.app_id = app_id;
  set.rows.attach(&s.rows);
  return &set;
}

// Only the last rowid of the list is passed to the catalog, and an empty list passes nothing.
void found_ids(session &s, int app_id, const std::string &table, const row_list &rows) {
  if (!rows.empty()) s.shared->cat.note_record_id(app_id, table, rows[rows.size() - 1]);
}

// The id is copied before erase, which invalidates the iterator. It is then returned to the shared
// pool for reuse.
void close_set(session &s, std::map<int, record_set>::iterator it) {
  int id = it->first;
  s.sets.erase(it);
  s.shared->set_ids.give_back(id);
}

// current keeps pointing at the same row. With 5 rows and current 3, removing index 1 gives
// current 2. Removing the last of 4 rows when current is 3 gives current 2, and emptying the set
// gives -1.
void remove_at(record_set &set, long i) {
  if (i < 0 || static_cast<size_t>(i) >= set.rows.size()) return;
  set.rows.erase(static_cast<size_t>(i));
  if (set.current > i) --set.current;
  if (set.current >= static_cast<long>(set.rows.size())) set.current = static_cast<long>(set.rows.size()) - 1;
}

// Every set of the same application and table loses the first entry equal to rowid, if it has one.
void forget_row(session &s, int app_id, const std::string &table, int64_t rowid) {
  for (auto &entry : s.sets) {
    record_set &set = entry.second;
    if (set.app_id != app_id || set.table != table) continue;
    for (size_t i = 0; i < set.rows.size(); ++i) {
      if (set.rows[i] == rowid) {
        remove_at(set, static_cast<long>(i));
        break;
      }
    }
  }
}
