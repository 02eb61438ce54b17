// The users of an application: the table talvor_users of its database
// (name, salt, password_hash, level), hidden from clients. A password is
// kept as an Argon2id hash (libsodium's crypto_pwhash string, which holds
// its own salt and cost; the salt column is then empty). Tables written by
// earlier versions hold hex SHA-256 of salt and password instead: such a
// user still logs in, and that login replaces the digest with a hash.
#ifndef TALVOR_SERVER_USERS_H
#define TALVOR_SERVER_USERS_H

#include <stddef.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "login_pacing.h"

struct sqlite3;

// The cost of the hashes written. Checking uses each stored hash's own.
struct password_cost {
  unsigned long long ops = 2;           // passes over the memory
  size_t memory = 19u * 1024u * 1024u;  // bytes
};
// The least cost the hash function accepts (for test data only).
password_cost lowest_password_cost();

// Bounds how many hashes are computed at once; the rest wait their turn,
// in the order they came, so none waits behind later ones.
struct hashing_turns {
  explicit hashing_turns(int n) : free_turns(n) {}
  void take() {
    std::unique_lock<std::mutex> g(m);
    unsigned long long mine = next_ticket++;
    cv.wait(g, [this, mine] { return free_turns > 0 && mine == serving; });
    ++serving;
    --free_turns;
    ++turns_taken;
    g.unlock();
    // The next in line may find a turn free as well.
    cv.notify_all();
  }
  void give_back() {
    {
      std::lock_guard<std::mutex> g(m);
      ++free_turns;
    }
    cv.notify_all();
  }
  // Turns taken so far: the hashes computed.
  long long taken() {
    std::lock_guard<std::mutex> g(m);
    return turns_taken;
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  int free_turns;
  unsigned long long next_ticket = 0;
  unsigned long long serving = 0;
  long long turns_taken = 0;
};

// What a session remembers of its last successful login to one
// application, so that logging in again (every search of the client does)
// need not recompute the hash: the user, the stored hash it was checked
// against, and a keyed digest of the password under a key of this memo.
struct login_memo {
  bool valid = false;
  std::string user;
  std::string stored;
  unsigned char key[32] = {0};
  unsigned char tag[32] = {0};
};

// Creates the user table when it is missing. 1 on success.
int ensure_user_table(sqlite3 *db);

// Adds a user or replaces its password and level. 1 on success.
int set_user(sqlite3 *db, const std::string &name, const std::string &password, int level,
             const password_cost &cost = password_cost());

// Checks a user's password. 1 with *level set when they match; 0 for an
// unknown user, a wrong password or a database without a user table; -1
// when permit refused the check (nothing was computed). The permit is
// asked before any check that may fail (not for a login the memo already
// vouches for). A matching old digest is replaced by a hash of cost.
// turns, memo and permit may be null.
int check_user(sqlite3 *db, const std::string &name, const std::string &password, int *level,
               const password_cost &cost = password_cost(), hashing_turns *turns = nullptr, login_memo *memo = nullptr,
               check_permit *permit = nullptr);

#endif
