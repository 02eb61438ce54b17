// Connections of the client core: the default one, the current one of a
// call, and what a call does on entry and exit.
#include "conn.h"

#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "deadline.h"
#include "error_text.h"
#include "inner.h"
#include "request.h"

namespace {

thread_local talvor_conn *current = nullptr;

// How long a kicked call waits for its relay to end (it only has to close
// what it holds).
enum { kick_end_wait_ms = 10000 };

// Every connection, for a forked child.
platform_lock conns_lock = PLATFORM_LOCK_INIT;
talvor_conn *conns;

// "SetCurrentPosition" as "set current position"; "SubSet" is one word.
void operation_words(const char *name, char *out, size_t size) {
  if (!name || strcmp(name, "SubSet") == 0) name = name ? "Subset" : "Call";
  size_t n = 0;
  for (const char *p = name; *p && n + 2 < size; ++p) {
    if (*p >= 'A' && *p <= 'Z') {
      if (p != name) out[n++] = ' ';
      out[n++] = (char)(*p - 'A' + 'a');
    } else {
      out[n++] = *p;
    }
  }
  out[n] = '\0';
}

// Describes a failure that set no message of its own.
void describe_failure(talvor_conn &c, const char *operation) {
  char op[64];
  operation_words(operation, op, sizeof op);
  // The server's reason, when it gave one, says more than any code.
  char why[sizeof c.reason + 2] = "";
  lock_acquire(&c.message_lock);
  if (c.reason[0]) snprintf(why, sizeof why, ": %s", c.reason);
  lock_release(&c.message_lock);
  if (c.error == talvor_err_unexpected_reply && c.server_code != 0) {
    set_message(c, "%s: the server refused the request (reply %d)%s", op, c.server_code, why);
  } else if (c.error == talvor_err_unexpected_reply) {
    set_message(c, "%s: the connection to %s broke before the reply came", op, c.link.server_name);
  } else if (c.error == talvor_err_timed_out) {
    set_message(c, "%s: timed out after %d ms; the connection to %s is closed", op, c.call_timeout_ms,
                c.link.server_name);
  } else if (c.error == talvor_err_cancelled) {
    set_message(c, "%s: cancelled; the connection to %s is closed", op, c.link.server_name);
  } else {
    set_message(c, "%s: %s%s", op, error_code_text(c.error), why);
  }
}

#ifndef _WIN32
void forget_calls_after_fork() {
  lock_reset(&conns_lock);
  for (talvor_conn *c = conns; c; c = c->next_conn) {
    lock_reset(&c->call_lock);
    lock_reset(&c->message_lock);
    c->in_call = 0;
    c->reply_left.stop();
  }
}
void lock_conns() { lock_acquire(&conns_lock); }
void unlock_conns() { lock_release(&conns_lock); }
#endif

}  // namespace

talvor_conn::talvor_conn(comm_link &l, int &e, int &level, ResultSetEntry **s, char *app)
    : link(l),
      error(e),
      user_level(level),
      sets(s),
      app_filename(app),
      call_lock(PLATFORM_LOCK_INIT),
      in_call(0),
      connect_timeout_ms(10000),
      connecting(0),
      call_timeout_ms(0),
      reply_left(0),
      last_reply_arrived(0),
      reason_pending(0),
      connection_number(0),
      origins(),
      message_lock(PLATFORM_LOCK_INIT),
      message(),
      reason(),
      server_code(0) {
  reply_left.stop();
#ifndef _WIN32
  watch_forks(lock_conns, unlock_conns, forget_calls_after_fork);
#endif
  lock_acquire(&conns_lock);
  next_conn = conns;
  conns = this;
  lock_release(&conns_lock);
}

talvor_conn::~talvor_conn() {
  lock_acquire(&conns_lock);
  for (talvor_conn **p = &conns; *p; p = &(*p)->next_conn) {
    if (*p == this) {
      *p = next_conn;
      break;
    }
  }
  lock_release(&conns_lock);
}

talvor_conn &default_conn() {
  // Never destroyed: a detached thread may still call while the process
  // runs its exit-time destructors.
  alignas(talvor_conn) static unsigned char storage[sizeof(talvor_conn)];
  static talvor_conn *c =
      new (storage) talvor_conn(default_link(), global_error, global_user_level, ResultSet, global_app_filename);
  return *c;
}

namespace {
// The storage of a connection of its own, made before the connection that
// refers to it.
struct conn_storage {
  owned_link own_link;
  int own_error = 0;
  int own_level = 2;
  ResultSetEntry *own_sets[result_set_slots] = {};
  char own_app[name_field_size] = {};
};
struct owned_conn : conn_storage, talvor_conn {
  owned_conn() : conn_storage(), talvor_conn(own_link, own_error, own_level, own_sets, own_app) {}
};
}  // namespace

talvor_conn *conn_new() { return new (std::nothrow) owned_conn(); }

void conn_end(talvor_conn *c) {
  {
    conn_call call(*c, "Close");
    for (int slot = 0; slot < result_set_slots; ++slot)
      if (c->sets[slot]) TalvorInnerClose(slot);
    if (*c->link.active_com > 0) TalvorInnerDisconnect();
    // Entries whose close could not reach the server go with the object.
    if (c != &default_conn()) {
      for (int slot = 0; slot < result_set_slots; ++slot) {
        free(c->sets[slot]);
        c->sets[slot] = nullptr;
      }
    }
  }
  if (c != &default_conn()) delete static_cast<owned_conn *>(c);
}

talvor_conn &cur() { return current ? *current : default_conn(); }

conn_call::conn_call(talvor_conn &c, const char *operation, bool resets_message)
    : c_(c), outer_(current), operation_(operation), resets_(resets_message) {
  lock_acquire(&c.call_lock);
  current = &c;
  c.in_call = 1;
  // A kick between calls found nothing to end but the connection itself.
  link_take_kick(c.link);
  if (resets_) {
    lock_acquire(&c.message_lock);
    c.message[0] = '\0';
    c.reason[0] = '\0';
    c.server_code = 0;
    lock_release(&c.message_lock);
  }
  if (c.call_timeout_ms > 0) deadline_arm(c, c.call_timeout_ms);
}

conn_call::~conn_call() {
  if (c_.call_timeout_ms > 0) deadline_disarm(c_);
  finish_reply();
  int kick = link_take_kick(c_.link);
  // A call that completed before the kick took effect keeps its outcome;
  // the connection is closed all the same.
  if (kick && c_.error != talvor_ok) c_.error = kick;
  // The relay is on its way out: once it is gone, the next call finds the
  // connection closed (18) instead of racing it.
  if (kick) wait_for_threads_to_end(c_.link, kick_end_wait_ms);
  if (c_.error != talvor_err_unexpected_reply) {
    lock_acquire(&c_.message_lock);
    c_.server_code = 0;
    lock_release(&c_.message_lock);
  }
  if (resets_ && c_.error != talvor_ok) {
    lock_acquire(&c_.message_lock);
    bool described = c_.message[0] != '\0';
    lock_release(&c_.message_lock);
    if (!described || kick) describe_failure(c_, operation_);
  }
  c_.in_call = 0;
  current = outer_;
  lock_release(&c_.call_lock);
}

void copy_message(talvor_conn &c, char *out, size_t size) {
  if (c.connecting.load()) {
    describe_connect_progress(c, out, size);
    return;
  }
  lock_acquire(&c.message_lock);
  snprintf(out, size, "%s", c.message);
  lock_release(&c.message_lock);
}

void set_message(talvor_conn &c, const char *format, ...) {
  char text[sizeof c.message];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  lock_acquire(&c.message_lock);
  memcpy(c.message, text, sizeof text);
  lock_release(&c.message_lock);
}
