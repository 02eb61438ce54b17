// The command handlers, one group per file, and what they share.
//
// Every handler checks its block count and numbers first and answers a
// failure code for anything it cannot serve, with one block: the reason in
// words (see reasons.h). A success carries exactly the blocks the client
// reads for that command.
#ifndef TALVOR_SERVER_HANDLERS_H
#define TALVOR_SERVER_HANDLERS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "frames.h"
#include "session.h"

// ---- replies ----
// A refusal: code with one block, the reason. The client reads no block of
// a reply whose code it did not expect, and drains the reply.
reply fail(int code, const std::string &reason);
// A number reply that refuses (43 with -1, which the client reads), its
// reason as the last block, after the number.
reply refused_number(long long n, const std::string &reason);
reply ok_reply(std::vector<std::string> blocks = {});
reply number_reply(long long n);
std::string num(long long n);

// ---- reasons more than one handler gives ----
std::string no_field_reason(const std::string &field, const std::string &table);
std::string no_form_reason(const std::string &name, const app_context &app);
// The request has another number of blocks than the command takes.
std::string blocks_reason(const request &req, size_t expected, bool at_least = false);
// what ("position") is no number: block.
std::string not_number_reason(const char *what, const std::string &block);
// Beyond the record ids open sets may hold (--max-session-rows, --max-rows).
std::string rows_limit_reason(const session &s);
// Beyond the items of one search or sort.
std::string items_limit_reason();
// No room among the large replies being sent (--reply-memory).
std::string reply_memory_reason(session &s);
// "set 12"
std::string set_name(const record_set &set);
// "the record with id 7 in form 'customers'"
std::string record_name(const std::string &table, int64_t rowid);
// The record a subset was made from is gone.
std::string parent_gone_reason(const record_set &set);
// No set of that id is open in this session for the application.
std::string not_open_reason(long long set_id, const app_context &app);

// ---- lookups, each filling *r with the refusal when it returns null ----

// The open application of a block whose user is logged in with at least
// min_level.
app_context *session_app(session &s, const std::string &block, int min_level, reply *r);
// A record set of this session and application, bound to a form.
record_set *session_set(session &s, const app_context *app, const std::string &block, reply *r);
// Checks that the request has exactly `blocks` blocks, then resolves the
// application (at min_level) and the set of blocks app_index and
// app_index + 1. False with the failure in *r.
bool resolve(session &s, const request &req, size_t blocks, int min_level, app_context **app, record_set **set,
             reply *r, size_t app_index = 0);
// The rowid of the set's current record. 0 when there is none.
int current_rowid(const record_set &set, int64_t *rowid);
// The set's current record as a reply code: 8 with *rowid set,
// reply_out_of_range when there is none, reply_not_found when its id names
// a record inserted after the set found its own (not the one it found);
// a failure's reason in *why.
int current_record(session &s, const record_set &set, int64_t *rowid, std::string *why);
// 8 when a subset's parent record is still the one it was made from (or
// the set is no subset), else reply_not_found with the reason in *why.
int subset_parent_found(session &s, const record_set &set, std::string *why);
// 1 when another session holds the record at index i of the set.
int lock_state(session &s, const record_set &set, long i);
// A new empty record set of the application, or null at the session limit
// (or with every set id in use), with the reason in *why.
record_set *new_set(session &s, int app_id, std::string *why);
// Notes the ids a set found (in rowid order) as used: while the set holds
// them no new record may get one, even when another program deletes it.
void found_ids(session &s, int app_id, const std::string &table, const row_list &rows);
// Closes a set of the session and gives its id back.
void close_set(session &s, std::map<int, record_set>::iterator it);
// Takes a row out of every set of the session that holds it, keeping each
// set's current index in range.
void forget_row(session &s, int app_id, const std::string &table, int64_t rowid);
// Removes the element at index i of a set; the record after it becomes
// current, or the new last one.
void remove_at(record_set &set, long i);

// ---- connection and login: 211, 265, 3, 167, 58 ----
reply handle_first_exchange(session &s, const request &req, bool *end);
reply handle_version(session &s, const request &req, bool *end);
reply handle_open_application(session &s, const request &req);
reply handle_login(session &s, const request &req);
reply handle_commit(session &s, const request &req);

// ---- forms and sets: 75, 109, 47, 54, 85, 299 ----
reply handle_form_lookup(session &s, const request &req);
reply handle_allocate_set(session &s, const request &req);
reply handle_bind_set(session &s, const request &req);
reply handle_search(session &s, const request &req);
reply handle_sort(session &s, const request &req);
reply handle_close_set(session &s, const request &req);

// ---- records: 59, 86, 273, 56, 48, 272, 78, 40 ----
reply handle_total(session &s, const request &req);
reply handle_move(session &s, const request &req);
reply handle_position(session &s, const request &req);
reply handle_get_value(session &s, const request &req);
reply handle_set_value(session &s, const request &req);
reply handle_create(session &s, const request &req);
reply handle_remove(session &s, const request &req);
reply handle_delete(session &s, const request &req);

// ---- subforms: 314, 318, 274 ----
reply handle_subset(session &s, const request &req);
reply handle_parent(session &s, const request &req);
reply handle_reparent(session &s, const request &req);

// ---- programs: 313 ----
reply handle_program(session &s, const request &req);

#endif
