// The watchdog of call deadlines.
#include "deadline.h"

#include <new>

#include "conn.h"
#include "platform.h"
#include "talvor/errors.h"

namespace {

// How long the watchdog waits for another deadline before it ends.
enum { idle_ms = 1000 };

// A connection's call is in at most one of these at a time.
struct armed {
  talvor_conn *conn;
  long long deadline;
  armed *next;
};

platform_lock lock = PLATFORM_LOCK_INIT;
platform_cond changed = PLATFORM_COND_INIT;
armed *list;   // unordered: a program has few connections
armed *spare;  // entries to reuse
bool running;

void watch(void *) {
  lock_acquire(&lock);
  long long idle_since = monotonic_ms();
  for (;;) {
    long long now = monotonic_ms();
    long long next = now + idle_ms;
    for (armed **p = &list; *p;) {
      armed *a = *p;
      if (a->deadline <= now) {
        // Kicked once: the call ends as the relay does.
        link_kick(a->conn->link, talvor_err_timed_out);
        *p = a->next;
        a->next = spare;
        spare = a;
        continue;
      }
      if (a->deadline < next) next = a->deadline;
      p = &a->next;
    }
    if (list)
      idle_since = now;
    else if (now - idle_since >= idle_ms)
      break;
    cond_wait_until(&changed, &lock, list ? next : idle_since + idle_ms);
  }
  running = false;
  lock_release(&lock);
}

#ifndef _WIN32
void before_fork() { lock_acquire(&lock); }
void after_fork_in_parent() { lock_release(&lock); }
void after_fork_in_child() {
  // The watchdog thread is the parent's: the child's calls start anew.
  lock_reset(&lock);
  cond_reset(&changed);
  list = nullptr;
  running = false;
}
#endif

}  // namespace

void deadline_arm(talvor_conn &c, int ms) {
#ifndef _WIN32
  watch_forks(before_fork, after_fork_in_parent, after_fork_in_child);
#endif
  lock_acquire(&lock);
  armed *a = spare;
  if (a)
    spare = a->next;
  else
    a = new (std::nothrow) armed;
  if (a) {
    // The clock counts whole milliseconds: one more, so the call is never
    // ended before its time.
    *a = armed{&c, monotonic_ms() + ms + 1, list};
    list = a;
    if (!running) running = thread_start_detached(watch, nullptr);
    if (!running) {
      list = a->next;
      a->next = spare;
      spare = a;
    }
  }
  lock_release(&lock);
  cond_broadcast(&changed);
}

void deadline_disarm(talvor_conn &c) {
  lock_acquire(&lock);
  for (armed **p = &list; *p; p = &(*p)->next) {
    if ((*p)->conn == &c) {
      armed *a = *p;
      *p = a->next;
      a->next = spare;
      spare = a;
      break;
    }
  }
  lock_release(&lock);
}
