// Handshake, opening applications, login and commit.
#include <string.h>

#include <vector>

#include "protocol.h"
#include "database.h"
#include "handlers.h"
#include "reasons.h"
#include "reply_codes.h"
#include "server_shared.h"
#include "users.h"

namespace {

bool single_text(const request &req, const char *expected) {
  return req.blocks.size() == 1 && block_text(req.blocks[0]) == expected;
}

// What a handshake request held instead of the one text it takes.
std::string handshake_refusal(const request &req, const char *what) {
  if (req.blocks.size() != 1)
    return std::string(what) + " takes one block, not " + num(static_cast<long long>(req.blocks.size()));
  return std::string(what) + " " + quoted(block_text(req.blocks[0])) + " is not supported";
}

// Every slot is taken: said the same at either step of the handshake.
std::string slots_reason(const session &s) {
  return "every client slot is taken (" + num(s.shared->settings.max_clients) + " in all)";
}

}  // namespace

reply handle_first_exchange(session &s, const request &req, bool *end) {
  if (!single_text(req, handshake_hello_text)) return fail(reply_bad_version, handshake_refusal(req, "handshake text"));
  // Only sessions through the handshake hold slots, so a connection that
  // greets and goes no further keeps nobody out. The slot is taken at the
  // version exchange; here a full server is already told so.
  if (!s.greeted && s.shared->slots.full()) {
    // The client closes this connection and tries a new one.
    *end = true;
    return fail(reply_too_many_clients, slots_reason(s));
  }
  s.greeted = true;
  return ok_reply();
}

reply handle_version(session &s, const request &req, bool *end) {
  if (!s.greeted) return fail(reply_no_handshake, "the version comes after the handshake's first exchange");
  if (!single_text(req, handshake_version_text))
    return fail(reply_bad_version, handshake_refusal(req, "protocol version"));
  if (!s.handshake_done) {
    // Taken meanwhile by clients that finished first.
    if (!s.shared->slots.take(s.id)) {
      *end = true;
      return fail(reply_too_many_clients, slots_reason(s));
    }
    s.holds_client_slot = true;
    s.handshake_done = true;
    if (s.through_handshake != nullptr) s.through_handshake->store(true);
  }
  return ok_reply();
}

reply handle_open_application(session &s, const request &req) {
  if (req.blocks.size() != 2) return fail(reply_malformed, blocks_reason(req, 2));
  std::string name = block_text(req.blocks[0]);
  std::string path;
  int id = s.shared->cat.find_application(name, &path);
  // The client takes a negative id as "no such application".
  if (id < 0) return refused_number(-1, "no application " + quoted(name));
  if (s.apps.count(id) != 0) return number_reply(id);
  if (s.apps.size() >= s.shared->settings.max_applications)
    return fail(reply_limit, "limit: open applications of one session: " +
                                 num(static_cast<long long>(s.shared->settings.max_applications)));

  std::unique_ptr<app_context> app(new app_context);
  app->app_id = id;
  app->name = name;
  app->owner = &s;
  if (!open_app_database(app.get(), path, s.shared->settings.busy_timeout_ms))
    return refused_number(
        -1, "application " + quoted(name) + " cannot be opened: its file is no database this server can use");
  s.apps[id] = std::move(app);
  return number_reply(id);
}

reply handle_login(session &s, const request &req) {
  if (req.blocks.size() != 3) return fail(reply_malformed, blocks_reason(req, 3));
  long long id;
  if (!block_int(req.blocks[0], &id)) return fail(reply_malformed, not_number_reason("application id", req.blocks[0]));
  auto it = s.apps.find(static_cast<int>(id));
  if (id < 1 || id > 0x7fffffff || it == s.apps.end())
    return fail(reply_not_found, "application " + num(id) + " is not open in this session");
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
  check_permit permit(&s.shared->pacing, "address " + s.peer, "user " + std::to_string(app->app_id) + "\n" + user);
  int checked = user.empty()
                    ? 0
                    : check_user(app->db, user, password, &level, st.password, &s.shared->hashing, &app->memo, &permit);
  bool ok = checked > 0;
  if (s.holds_client_slot) s.shared->slots.note_login(s.id, ok);
  // Work begun under another identity is not carried over to this one.
  if (!ok || user != app->user) rollback_changes(app);
  if (!ok) {
    app->logged_in = false;
    app->user.clear();
    app->level = 0;
    s.shared->log.session(s.id, "login of user " + quoted(user) + " to application " + quoted(app->name) + " refused");
    // Too many failed logins of this address or user are waiting already.
    if (checked < 0)
      return fail(reply_limit, "limit: failed logins waiting: " + num(s.shared->pacing.waiting()) +
                                   " per address or user; try again later");
    // The same words whichever of the two was wrong.
    return fail(reply_login_refused, "user name or password not accepted for application " + quoted(app->name));
  }
  // A replaced old password digest left no lock of its own behind.
  settle_transaction(app);
  app->logged_in = true;
  app->user = user;
  app->level = level;
  s.shared->log.session(
      s.id, "login of user " + quoted(user) + " to application " + quoted(app->name) + " at level " + num(level));
  return ok_reply({user, num(level)});
}

reply handle_commit(session &s, const request &req) {
  if (req.blocks.size() != 1) return fail(reply_malformed, blocks_reason(req, 1));
  reply r;
  app_context *app = session_app(s, req.blocks[0], 0, &r);
  if (app == nullptr) return r;
  if (app->transaction_expired) {
    // The change this commit is for was rolled back when its transaction
    // outlived the limit; whatever came after it goes the same way.
    app->transaction_expired = false;
    rollback_changes(app);
    return fail(reply_limit, "limit: transaction time: " + num(s.shared->settings.transaction_timeout_ms) +
                                 " ms; the changes were rolled back");
  }
  std::string why;
  int code = commit_changes(app, &why);
  return code == reply_ok ? ok_reply() : fail(code, why);
}
