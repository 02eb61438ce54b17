// Handshake, opening applications, login and commit.
#include <string.h>

#include <vector>

#include "protocol.h"
#include "database.h"
#include "handlers.h"
#include "reply_codes.h"
#include "server_shared.h"
#include "users.h"

namespace {

bool single_text(const request &req, const char *expected) {
  return req.blocks.size() == 1 && block_text(req.blocks[0]) == expected;
}

}  // namespace

reply handle_first_exchange(session &s, const request &req, bool *end) {
  if (!single_text(req, handshake_hello_text)) return fail(reply_bad_version);
  // Only sessions through the handshake hold slots, so a connection that
  // greets and goes no further keeps nobody out. The slot is taken at the
  // version exchange; here a full server is already told so.
  if (!s.greeted && s.shared->slots.full()) {
    // The client closes this connection and tries a new one.
    *end = true;
    return fail(reply_too_many_clients);
  }
  s.greeted = true;
  return ok_reply();
}

reply handle_version(session &s, const request &req, bool *end) {
  if (!s.greeted) return fail(reply_no_handshake);
  if (!single_text(req, handshake_version_text)) return fail(reply_bad_version);
  if (!s.handshake_done) {
    // Taken meanwhile by clients that finished first.
    if (!s.shared->slots.take(s.id)) {
      *end = true;
      return fail(reply_too_many_clients);
    }
    s.holds_client_slot = true;
    s.handshake_done = true;
    if (s.through_handshake != nullptr) s.through_handshake->store(true);
  }
  return ok_reply();
}

reply handle_open_application(session &s, const request &req) {
  if (req.blocks.size() != 2) return fail(reply_malformed);
  std::string name = block_text(req.blocks[0]);
  std::string path;
  int id = s.shared->cat.find_application(name, &path);
  // The client takes a negative id as "no such application".
  if (id < 0) return number_reply(-1);
  if (s.apps.count(id) != 0) return number_reply(id);
  if (s.apps.size() >= s.shared->settings.max_applications) return fail(reply_limit);

  std::unique_ptr<app_context> app(new app_context);
  app->app_id = id;
  app->name = name;
  app->owner = &s;
  if (!open_app_database(app.get(), path, s.shared->settings.busy_timeout_ms))
    return number_reply(-1);
  s.apps[id] = std::move(app);
  return number_reply(id);
}

reply handle_login(session &s, const request &req) {
  if (req.blocks.size() != 3) return fail(reply_malformed);
  long long id;
  if (!block_int(req.blocks[0], &id)) return fail(reply_malformed);
  auto it = s.apps.find(static_cast<int>(id));
  if (id < 1 || id > 0x7fffffff || it == s.apps.end()) return fail(reply_not_found);
  app_context *app = it->second.get();

  std::string user = block_text(req.blocks[1]);
  // The password arrives scrambled, as a text: its bytes up to the NUL.
  std::string scrambled = block_text(req.blocks[2]);
  std::vector<unsigned char> clear(scrambled.begin(), scrambled.end());
  talvor_scramble_bytes(clear.data(), clear.size());
  std::string password(clear.begin(), clear.end());

  int level = 0;
  const session_settings &st = s.shared->settings;
  // Failed checks are paced per source address and per user of this
  // application (the keys cannot meet: each has its own prefix).
  check_permit permit(&s.shared->pacing, "address " + s.peer,
                      "user " + std::to_string(app->app_id) + "\n" + user);
  int checked = user.empty() ? 0
                             : check_user(app->db, user, password, &level, st.password,
                                          &s.shared->hashing, &app->memo, &permit);
  bool ok = checked > 0;
  if (s.holds_client_slot) s.shared->slots.note_login(s.id, ok);
  // Work begun under another identity is not carried over to this one.
  if (!ok || user != app->user) rollback_changes(app);
  if (!ok) {
    app->logged_in = false;
    app->user.clear();
    app->level = 0;
    // Too many failed logins of this address or user are waiting already.
    return fail(checked < 0 ? reply_limit : reply_login_refused);
  }
  // A replaced old password digest left no lock of its own behind.
  settle_transaction(app);
  app->logged_in = true;
  app->user = user;
  app->level = level;
  return ok_reply({user, num(level)});
}

reply handle_commit(session &s, const request &req) {
  if (req.blocks.size() != 1) return fail(reply_malformed);
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  if (app->transaction_expired) {
    // The change this commit is for was rolled back when its transaction
    // outlived the limit; whatever came after it goes the same way.
    app->transaction_expired = false;
    rollback_changes(app);
    return fail(reply_limit);
  }
  int code = commit_changes(app);
  return code == reply_ok ? ok_reply() : fail(code);
}
