// The C interface: each operation calls the inner function of the same
// operation as one call on its connection (the default one for the talvor_
// functions). The library reads its text arguments and keeps no pointer to
// them, so const texts are passed on as they are; only set-value, which
// trims its value in place, is given a copy.
#include <stdlib.h>
#include <string.h>

#include <talvor/talvor.h>

#include "conn.h"
#include "error_text.h"
#include "inner.h"
#include "state.h"

namespace {
char *text(const char *t) { return const_cast<char *>(t); }

// One call of an inner function on connection c, as the design's public
// functions make theirs on the default connection: failure when c is null.
#define ON(c, name, failure, call) \
  do {                             \
    if (!(c)) return failure;      \
    conn_call guard_(*(c), #name); \
    return call;                   \
  } while (0)

talvor_conn *def() { return &default_conn(); }

// Set-value trims its value in place: the library trims a copy, leaving the
// caller's value unchanged.
void set_value_copy(int handle, const char *field, const char *value) {
  char *copy = nullptr;
  if (value) {
    copy = strdup(value);
    if (!copy) {
      // Nothing is sent: the caller's value must not be replaced by another.
      cur().error = talvor_err_memory;
      return;
    }
  }
  TalvorInnerSetValue(handle, text(field), copy);
  free(copy);
}

// The message, copied for the caller: another thread may set it meanwhile.
const char *message_copy(talvor_conn *c) {
  static thread_local char copy[sizeof c->message];
  if (!c) return "out of memory";
  copy_message(*c, copy, sizeof copy);
  return copy;
}
}  // namespace

// ---- connections ----

talvor_conn *talvor_open(const char *address, int connect_timeout_ms) {
  talvor_conn *c = conn_new();
  if (!c) return nullptr;
  if (connect_timeout_ms > 0) c->connect_timeout_ms = connect_timeout_ms;
  talvor_conn_connect(c, address);
  return c;
}

void talvor_conn_close(talvor_conn *c) {
  if (c) conn_end(c);
}

talvor_conn *talvor_default_conn(void) { return def(); }

int talvor_conn_error(talvor_conn *c) {
  if (!c) return talvor_err_memory;
  conn_call guard(*c, "Error", false);
  return c->error;
}

const char *talvor_conn_message(talvor_conn *c) { return message_copy(c); }
const char *talvor_error_message(void) { return message_copy(def()); }

int talvor_conn_server_code(talvor_conn *c) {
  if (!c) return 0;
  lock_acquire(&c->message_lock);
  int code = c->server_code;
  lock_release(&c->message_lock);
  return code;
}

void talvor_conn_set_call_timeout(talvor_conn *c, int ms) {
  if (!c) return;
  conn_call guard(*c, "SetCallTimeout", false);
  c->call_timeout_ms = ms > 0 ? ms : 0;
}

void talvor_conn_set_connect_timeout(talvor_conn *c, int ms) {
  if (!c) return;
  conn_call guard(*c, "SetConnectTimeout", false);
  c->connect_timeout_ms = ms > 0 ? ms : 10000;
}

void talvor_conn_cancel(talvor_conn *c) {
  // No lock: a signal handler may call this while the call it ends holds
  // the connection's.
  if (c && c->in_call.load()) link_kick(c->link, talvor_err_cancelled);
}

// ---- the operations on a connection ----

int talvor_conn_connect(talvor_conn *c, const char *address) { ON(c, Connect, 0, TalvorInnerConnect(text(address))); }
void talvor_conn_disconnect(talvor_conn *c) { ON(c, Disconnect, , TalvorInnerDisconnect()); }

int talvor_conn_search(talvor_conn *c, const char *application, const char *form, int option1, int option2,
                       const char *search_text, const char *user, const char *password) {
  ON(c, Search, -1,
     TalvorInnerSearch(text(application), text(form), option1, option2, text(search_text), text(user), text(password)));
}
void talvor_conn_close_set(talvor_conn *c, int handle) { ON(c, Close, , TalvorInnerClose(handle)); }
int talvor_conn_total(talvor_conn *c, int handle) { ON(c, Total, -1, TalvorInnerTotal(handle)); }
void talvor_conn_set_current_position(talvor_conn *c, int handle, int position) {
  ON(c, SetCurrentPosition, , TalvorInnerSetCurrentPosition(handle, position));
}
int talvor_conn_get_current_position(talvor_conn *c, int handle) {
  ON(c, GetCurrentPosition, -1, TalvorInnerGetCurrentPosition(handle));
}
int talvor_conn_locked(talvor_conn *c, int handle) { ON(c, Locked, -1, TalvorInnerLocked(handle)); }
char *talvor_conn_get_value(talvor_conn *c, int handle, const char *field) {
  ON(c, GetValue, nullptr, TalvorInnerGetValue(handle, text(field)));
}
void talvor_conn_set_value(talvor_conn *c, int handle, const char *field, const char *value) {
  ON(c, SetValue, , set_value_copy(handle, field, value));
}
void talvor_conn_create_new_record(talvor_conn *c, int handle) {
  ON(c, CreateNewRecord, , TalvorInnerCreateNewRecord(handle));
}
void talvor_conn_remove_record(talvor_conn *c, int handle) { ON(c, RemoveRecord, , TalvorInnerRemoveRecord(handle)); }
void talvor_conn_delete_record(talvor_conn *c, int handle) { ON(c, DeleteRecord, , TalvorInnerDeleteRecord(handle)); }
void talvor_conn_sort(talvor_conn *c, int handle, const char *sort_text) {
  ON(c, Sort, , TalvorInnerSort(handle, text(sort_text)));
}
int talvor_conn_subset(talvor_conn *c, int handle, const char *subset_name) {
  ON(c, SubSet, -1, TalvorInnerSubSet(handle, text(subset_name)));
}
int talvor_conn_parent(talvor_conn *c, int handle) { ON(c, Parent, -1, TalvorInnerParent(handle)); }
void talvor_conn_reparent(talvor_conn *c, int handle, const char *subset_name, int target) {
  ON(c, Reparent, , TalvorInnerReparent(handle, text(subset_name), target));
}
char *talvor_conn_run_program(talvor_conn *c, int handle, const char *program, const char *argument, int flag) {
  ON(c, RunProgram, nullptr, TalvorInnerRunProgram(handle, text(program), text(argument), flag));
}

// ---- the operations on the default connection ----

int talvor_connect(const char *address) { return talvor_conn_connect(def(), address); }
void talvor_disconnect(void) { talvor_conn_disconnect(def()); }
int talvor_error(void) { return TalvorError(); }

int talvor_search(const char *application, const char *form, int option1, int option2, const char *search_text,
                  const char *user, const char *password) {
  return talvor_conn_search(def(), application, form, option1, option2, search_text, user, password);
}

void talvor_close(int handle) { talvor_conn_close_set(def(), handle); }
int talvor_total(int handle) { return talvor_conn_total(def(), handle); }
void talvor_set_current_position(int handle, int position) {
  talvor_conn_set_current_position(def(), handle, position);
}
int talvor_get_current_position(int handle) { return talvor_conn_get_current_position(def(), handle); }
int talvor_locked(int handle) { return talvor_conn_locked(def(), handle); }
char *talvor_get_value(int handle, const char *field) { return talvor_conn_get_value(def(), handle, field); }
void talvor_set_value(int handle, const char *field, const char *value) {
  talvor_conn_set_value(def(), handle, field, value);
}
void talvor_create_new_record(int handle) { talvor_conn_create_new_record(def(), handle); }
void talvor_remove_record(int handle) { talvor_conn_remove_record(def(), handle); }
void talvor_delete_record(int handle) { talvor_conn_delete_record(def(), handle); }
void talvor_sort(int handle, const char *sort_text) { talvor_conn_sort(def(), handle, sort_text); }
int talvor_subset(int handle, const char *subset_name) { return talvor_conn_subset(def(), handle, subset_name); }
int talvor_parent(int handle) { return talvor_conn_parent(def(), handle); }
void talvor_reparent(int handle, const char *subset_name, int target) {
  talvor_conn_reparent(def(), handle, subset_name, target);
}
char *talvor_run_program(int handle, const char *program, const char *argument, int flag) {
  return talvor_conn_run_program(def(), handle, program, argument, flag);
}

void talvor_free(void *t) { free(t); }

const char *talvor_error_text(int code) { return error_code_text(code); }

const char *talvor_version(void) { return TALVOR_VERSION; }
