// The request loop of one client connection.
#include "session.h"

#include "wire.h"
#include "database.h"
#include "handlers.h"
#include "protocol.h"
#include "reasons.h"
#include "reply_codes.h"
#include "listener.h"
#include "server_shared.h"
#include "sockio.h"

namespace {

// Tears the session down in order: each application's database is closed, then every set id goes
// back to the server-wide pool, then the client slot is released if held; the flag is cleared so a
// second call releases nothing twice.
void end_session(session &s) {
  // Whatever was not committed by now never will be.
  for (auto &entry : s.apps) close_app_database(entry.second.get());
  s.apps.clear();
  // Set ids belong to the shared pool, not the session, so each key of sets must be handed back or
  // the pool keeps it marked open.
  for (auto &entry : s.sets) s.shared->set_ids.give_back(entry.first);
  s.sets.clear();
  if (s.holds_client_slot) {
    s.shared->slots.release(s.id);
    s.holds_client_slot = false;
  }
}

}  // namespace

// The result of the send is not checked here: a failure sets send_failed, so the request loop's
// own send returns false at once and the session ends.
void send_progress(session &s, long long count) {
  reply r;
  r.code = reply_progress;
  r.blocks.push_back(num(count));
  send_in_time(s, r);
}

bool send_in_time(session &s, const reply &r) {
  // One reply that failed ends the session: nothing after it can be in step.
  if (s.send_failed) return false;
  // A send timeout of zero or less means no deadline (time_point::max()); 5000 gives a deadline
  // five seconds from now.
  int ms = s.shared->settings.send_timeout_ms;
  server_clock::time_point deadline =
      ms > 0 ? server_clock::now() + std::chrono::milliseconds(ms) : server_clock::time_point::max();
  // Any outcome but sent_whole marks the session failed for good; s.timing is handed on so the
  // loop's housekeeping keeps running while the send waits.
  if (send_reply(s.sock, r, deadline, s.timing) != sent_whole) s.send_failed = true;
  return !s.send_failed;
}

bool hold_reply_room(session &s, size_t n) {
  // Replies up to the unmetered size take no room, and room already held for this reply covers any
  // size up to it. Only the difference is taken: with 100000 bytes held, n = 150000 takes 50000
  // more and leaves 150000 held. When the take fails, what was held stays as it was.
  if (n <= reply_room::unmetered || n <= s.reply_room_held) return true;
  if (!s.shared->replies.take(n - s.reply_room_held)) return false;
  s.reply_room_held = n;
  return true;
}

reply dispatch(session &s, const request &req, bool *end) {
  // Hello, version, disconnect and local shutdown are answered before the handshake; disconnect
  // and local shutdown always end the session with an ok reply.
  switch (req.code) {
    case command_hello: return handle_first_exchange(s, req, end);
    case command_version: return handle_version(s, req, end);
    case command_disconnect:
    case command_local_shutdown: *end = true; return ok_reply();
    default: break;
  }
  // Before the handshake, even an unknown command code gets reply_no_handshake rather than
  // reply_unknown_command.
  if (!s.handshake_done) return fail(reply_no_handshake, "command " + num(req.code) + " before the handshake");
  switch (req.code) {
    case command_open_application: return handle_open_application(s, req);
    case command_login: return handle_login(s, req);
    case command_follow_up: return handle_commit(s, req);
    case command_find_form: return handle_form_lookup(s, req);
    case command_allocate_set: return handle_allocate_set(s, req);
    case command_bind_set: return handle_bind_set(s, req);
    case command_search: return handle_search(s, req);
    case command_sort: return handle_sort(s, req);
    case command_close_set: return handle_close_set(s, req);
    case command_total: return handle_total(s, req);
    case command_set_position: return handle_move(s, req);
    case command_get_position: return handle_position(s, req);
    case command_get_value: return handle_get_value(s, req);
    case command_set_value: return handle_set_value(s, req);
    case command_create_record: return handle_create(s, req);
    case command_remove_record: return handle_remove(s, req);
    case command_delete_record: return handle_delete(s, req);
    case command_subset: return handle_subset(s, req);
    case command_parent: return handle_parent(s, req);
    case command_reparent: return handle_reparent(s, req);
    case command_run_program: return handle_program(s, req);
    default: return fail(reply_unknown_command, "unknown command " + num(req.code));
  }
}

namespace {

// One logged-in application is enough to lift the pre-login request limits for the whole session.
bool logged_in_anywhere(const session &s) {
  for (const auto &app : s.apps)
    if (app.second->logged_in) return true;
  return false;
}

// A request beyond the limits after login: what they are.
std::string request_limit_reason(const session &s) {
  const request_limits &l = s.shared->settings.limits;
  return "limit: a request carries at most " + count_of(static_cast<long long>(l.max_blocks), "block") + " and " +
         count_of(static_cast<long long>(l.max_bytes), "byte") + " of blocks";
}

request_limits limits_for(const session &s) {
  const request_limits &after = s.shared->settings.limits;
  if (logged_in_anywhere(s)) return after;
  const request_limits &before = s.shared->settings.pre_login_limits;
  request_limits l;
  // Each field is the smaller of the two limits: before 16 blocks and 65536 bytes, after 8 blocks
  // and 1048576 bytes, gives 8 blocks and 65536 bytes.
  l.max_blocks = before.max_blocks < after.max_blocks ? before.max_blocks : after.max_blocks;
  l.max_bytes = before.max_bytes < after.max_bytes ? before.max_bytes : after.max_bytes;
  return l;
}

}  // namespace

void run_session(server_shared *shared, socket_t *sock, long id, std::atomic<bool> *through_handshake,
                 const std::string &peer) {
  session s;
  s.shared = shared;
  s.sock = sock;
  s.id = id;
  s.peer = peer;
  s.through_handshake = through_handshake;
  const session_settings &st = shared->settings;
  s.rows.attach(&shared->rows_held, st.max_rows, st.max_session_rows);
  // The whole handshake must arrive within its limit, however it is spread
  // over requests, so connections that never finish it cannot pile up.
  server_clock::time_point handshake_deadline =
      st.handshake_timeout_ms > 0 ? server_clock::now() + std::chrono::milliseconds(st.handshake_timeout_ms)
                                  : server_clock::time_point::max();
  read_timing timing;
  // The lambda holds s by reference; both s and timing live in this function, and s.timing is
  // cleared before they go.
  if (st.transaction_timeout_ms > 0) timing.housekeeping = [&s] { return expire_transactions(s); };
  s.timing = &timing;
  const char *ended = "";
  for (;;) {
    // The handshake deadline is set once before the loop and is not renewed per request. The idle
    // limit of -1 (none) holds until the handshake is done, after which the configured idle time
    // applies if it is positive.
    timing.deadline = s.handshake_done ? server_clock::time_point::max() : handshake_deadline;
    timing.idle_ms = s.handshake_done && st.idle_timeout_ms > 0 ? st.idle_timeout_ms : -1;
    // Expires old transactions before each wait; the time the next one runs out goes to the read
    // as timing.due.
    if (timing.housekeeping) timing.due = timing.housekeeping();
    request req;
    // Limits are worked out again for each request, so a login raises them from the next request
    // on.
    int got = read_request(sock, limits_for(s), timing, &req);
    if (got == read_timeout) {
      ended = s.handshake_done ? "silent for longer than the idle time" : "the handshake did not arrive in time";
      break;
    }
    if (got != read_ok && got != read_over_limit) {
      ended = "the connection closed, or a request could not be read";
      break;
    }
    bool end = false;
    // A request beyond the limits was read to its end and dropped: it is
    // refused, and the stream is still in step.
    reply r = got == read_over_limit ? fail(reply_limit, request_limit_reason(s)) : dispatch(s, req, &end);
    // Room is held only while sends still work; a reply that cannot get room is replaced by a
    // limit refusal.
    if (!s.send_failed && !hold_reply_room(s, reply_bytes(r))) r = fail(reply_limit, reply_memory_reason(s));
    if (shared->log.on() && r.refused)
      shared->log.session(s.id, "command " + num(req.code) + " refused with " + num(r.code) + ": " +
                                    (r.blocks.empty() ? std::string() : r.blocks.back()));
    bool sent = send_in_time(s, r);
    // The room is given back after every send, whether it worked or not, and zeroed so the next
    // request starts holding from nothing.
    shared->replies.give_back(s.reply_room_held);
    s.reply_room_held = 0;
    if (!sent) {
      // What the client never took in is dropped at once, not left to
      // linger in the system.
      drop_unsent(sock);
      ended = "a reply was not taken in within the send time, or the connection failed";
      break;
    }
    if (end) {
      // A handshake handler that sets end with a refusal lands here too; disconnect always replies
      // ok.
      ended = r.code == reply_ok ? "by the client" : "refused at the handshake";
      break;
    }
  }
  // timing is a local about to go out of scope, so no later send may reach it through the session.
  s.timing = nullptr;
  end_session(s);
  shared->log.session(s.id, std::string("ended: ") + ended);
}

server_clock::time_point expire_transactions(session &s) {
  std::chrono::milliseconds limit(s.shared->settings.transaction_timeout_ms);
  server_clock::time_point now = server_clock::now();
  server_clock::time_point next = server_clock::time_point::max();
  for (auto &entry : s.apps) {
    app_context *app = entry.second.get();
    // Applications with no database or no open transaction are skipped.
    if (app->db == nullptr || !in_transaction(app)) continue;
    server_clock::time_point end = app->transaction_began + limit;
    // With a 30000 ms limit and a transaction begun 10 s ago, end lies 20 s ahead and may become
    // next; an expired one never counts toward next.
    if (end <= now) {
      // Its commit never came: the write lock goes to the others.
      rollback_changes(app);
      app->transaction_expired = true;
    } else if (end < next) {
      next = end;
    }
  }
  return next;
}
