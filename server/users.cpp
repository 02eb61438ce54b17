// Password hashes in the application's own database.
#include "users.h"

#include <sodium.h>
#include <sqlite3.h>
#include <string.h>

#include "sha256.h"

namespace {

// An earlier version's entry: hex SHA-256 of salt and password.
bool is_legacy_digest(const std::string &stored) {
  // Exactly 64 lower-case hex digits; an Argon2id string (it starts with '$') or upper-case hex is
  // not taken as a legacy digest.
  if (stored.size() != 64) return false;
  for (char c : stored)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool legacy_matches(const std::string &salt, const std::string &stored, const std::string &password) {
  std::string m = salt + password;
  std::string digest = sha256_hex(m.data(), m.size());
  // The size check comes first because sodium_memcmp compares a fixed length in constant time; an
  // empty digest from a failed sodium_init never matches a 64-digit entry.
  return digest.size() == stored.size() && sodium_memcmp(digest.data(), stored.data(), stored.size()) == 0;
}

// Runs f while holding one of turns (when given).
template <typename F>
auto in_turn(hashing_turns *turns, F f) -> decltype(f()) {
  // The turn is held only for the call of f, and its result is passed back unchanged.
  if (turns != nullptr) turns->take();
  auto r = f();
  if (turns != nullptr) turns->give_back();
  return r;
}

int hash_password(const std::string &password, const password_cost &cost, std::string *out) {
  char text[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0) return 0;
  // libsodium's string carries its own salt and cost; on failure, for example out of memory, 0 is
  // returned and *out is left as it was.
  if (crypto_pwhash_str_alg(text, password.data(), password.size(), cost.ops, cost.memory,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return 0;
  *out = text;
  return 1;
}

// The same work as checking a password, for a user that does not exist, so
// the answer's timing does not tell which names do.
void spend_like_a_check(const std::string &password, const password_cost &cost) {
  unsigned char out[32];
  // The output is thrown away: only the hashing cost matters here, not the salt.
  unsigned char salt[crypto_pwhash_SALTBYTES] = {0};
  if (crypto_pwhash(out, sizeof out, password.data(), password.size(), salt, cost.ops, cost.memory,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    sodium_memzero(out, sizeof out);  // out of memory: the answer is "no" all the same
}

void memo_tag(const login_memo &memo, const std::string &password, unsigned char *tag) {
  // A 32-byte keyed BLAKE2b of the password under the memo's key, so the memo never holds the
  // password itself.
  crypto_generichash(tag, 32, reinterpret_cast<const unsigned char *>(password.data()), password.size(), memo.key,
                     sizeof memo.key);
}

bool memo_matches(const login_memo *memo, const std::string &name, const std::string &stored,
                  const std::string &password) {
  // The memo vouches only for the same user against the same stored hash; a password changed in
  // the table changes stored, and the memo no longer matches.
  if (memo == nullptr || !memo->valid || memo->user != name || memo->stored != stored) return false;
  unsigned char tag[32];
  memo_tag(*memo, password, tag);
  return sodium_memcmp(tag, memo->tag, sizeof tag) == 0;
}

void remember(login_memo *memo, const std::string &name, const std::string &stored, const std::string &password) {
  if (memo == nullptr) return;
  // A fresh random key on every successful login, so a tag computed under an earlier key is of no
  // use.
  randombytes_buf(memo->key, sizeof memo->key);
  memo_tag(*memo, password, memo->tag);
  memo->user = name;
  memo->stored = stored;
  memo->valid = true;
}

// Replaces a user's old digest by a hash, unless the entry changed
// meanwhile. Outside a transaction only, so that the rewrite never joins
// (or waits for) a change of the session's own. The new stored text, or
// the old one when it was not replaced.
std::string upgrade(sqlite3 *db, const std::string &name, const std::string &old_stored, const std::string &password,
                    const password_cost &cost, hashing_turns *turns) {
  // Inside an open transaction (autocommit off) nothing is rewritten and the old entry stays.
  if (!sqlite3_get_autocommit(db)) return old_stored;
  std::string fresh;
  if (!in_turn(turns, [&] { return hash_password(password, cost, &fresh); })) return old_stored;
  sqlite3_stmt *st = nullptr;
  // Matching on the old hash leaves an entry changed since the check untouched; the salt is
  // emptied because the Argon2id string holds its own.
  if (sqlite3_prepare_v2(db,
                         "UPDATE talvor_users SET salt = '', password_hash = ?1"
                         " WHERE name = ?2 AND password_hash = ?3",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return old_stored;
  }
  sqlite3_bind_text(st, 1, fresh.data(), static_cast<int>(fresh.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 3, old_stored.data(), static_cast<int>(old_stored.size()), SQLITE_TRANSIENT);
  // Only exactly one changed row counts; otherwise the old stored text is returned and remains
  // what the table holds.
  bool done = sqlite3_step(st) == SQLITE_DONE && sqlite3_changes(db) == 1;
  sqlite3_finalize(st);
  return done ? fresh : old_stored;
}

}  // namespace

password_cost lowest_password_cost() {
  password_cost c;
  c.ops = crypto_pwhash_OPSLIMIT_MIN;
  c.memory = crypto_pwhash_MEMLIMIT_MIN;
  return c;
}

int ensure_user_table(sqlite3 *db) {
  // 1 when the table already existed or was created; the CHECK keeps every level between 0 and 2.
  return sqlite3_exec(db,
                      "CREATE TABLE IF NOT EXISTS talvor_users ("
                      " name TEXT PRIMARY KEY NOT NULL,"
                      " salt TEXT NOT NULL,"
                      " password_hash TEXT NOT NULL,"
                      " level INTEGER NOT NULL DEFAULT 0 CHECK (level BETWEEN 0 AND 2))",
                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

int set_user(sqlite3 *db, const std::string &name, const std::string &password, int level, const password_cost &cost) {
  if (!ensure_user_table(db)) return 0;
  std::string hash;
  if (!hash_password(password, cost, &hash)) return 0;
  sqlite3_stmt *st = nullptr;
  // INSERT OR REPLACE overwrites the whole row of an existing name, level included, and always
  // writes an empty salt.
  if (sqlite3_prepare_v2(db,
                         "INSERT OR REPLACE INTO talvor_users (name, salt, password_hash, level) "
                         "VALUES (?1, '', ?2, ?3)",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return 0;
  }
  sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 3, level);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

int check_user(sqlite3 *db, const std::string &name, const std::string &password, int *level, const password_cost &cost,
               hashing_turns *turns, login_memo *memo, check_permit *permit) {
  if (sodium_init() < 0) return 0;
  sqlite3_stmt *st = nullptr;
  // Preparing fails when the table is missing, which gives 0 as for an unknown user.
  if (sqlite3_prepare_v2(db, "SELECT salt, password_hash, level FROM talvor_users WHERE name = ?1", -1, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    return 0;
  }
  sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  bool found = false;
  std::string salt, stored;
  int user_level = 0;
  if (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char *s = sqlite3_column_text(st, 0);
    const unsigned char *h = sqlite3_column_text(st, 1);
    // A row with a null salt or hash is treated as an unknown user.
    if (s != nullptr && h != nullptr) {
      found = true;
      salt = reinterpret_cast<const char *>(s);
      stored = reinterpret_cast<const char *>(h);
      user_level = sqlite3_column_int(st, 2);
    }
  }
  sqlite3_finalize(st);

  bool ok;
  // A login the memo vouches for needs no permit and no hashing.
  if (found && memo_matches(memo, name, stored, password)) {
    ok = true;
  } else {
    // A check that may fail: it waits for its permit, or is refused.
    if (permit != nullptr && !permit->enter()) return -1;
    if (!found) {
      // An unknown user still spends one hash under a turn, so the time taken is the same as for a
      // wrong password.
      in_turn(turns, [&] {
        spend_like_a_check(password, cost);
        return 0;
      });
      ok = false;
    } else if (is_legacy_digest(stored)) {
      // A legacy digest is checked without a turn: one SHA-256 is cheap.
      ok = legacy_matches(salt, stored, password);
    } else {
      ok = in_turn(turns,
                   [&] { return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0; });
    }
    if (permit != nullptr) permit->leave(ok);
    // After a successful legacy login stored becomes the new hash, so the memo remembers what the
    // table now holds.
    if (ok && is_legacy_digest(stored)) stored = upgrade(db, name, stored, password, cost, turns);
  }
  if (!ok) {
    // A failed check clears the memo, so the next login hashes again even with the password that
    // worked before.
    if (memo != nullptr) memo->valid = false;
    return 0;
  }
  remember(memo, name, stored, password);
  *level = user_level;
  return 1;
}
