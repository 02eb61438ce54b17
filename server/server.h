// The reference server, run inside a process: start it on a data directory,
// read its ports, stop it. talvor-server's main is a thin shell over this,
// and tests start it in-process the same way.
#ifndef TALVOR_SERVER_SERVER_H
#define TALVOR_SERVER_SERVER_H

#include <stddef.h>
#include <stdio.h>

#include <string>

struct server_config {
  std::string data_dir;  // every NAME.db in it is application NAME
  std::string listen_address = "127.0.0.1";
  int port = 20000;      // command port; notify is port + 1; 0: ephemeral
  int max_clients = 64;  // sessions through the handshake at once
  // Connections still in their handshake, kept apart from the sessions; a
  // new one beyond this drops the oldest of them.
  int max_handshaking = 128;
  long progress_every = 10000;         // rows between progress replies; 0: none
  int handshake_timeout_ms = 10000;    // the whole handshake must arrive within this
  int idle_timeout_ms = 0;             // a session silent this long ends; 0: never
  int transaction_timeout_ms = 30000;  // an uncommitted change older is rolled back; 0: never
  int busy_timeout_ms = 2000;          // wait for another session's transaction
  // A reply the client takes in nothing of for this long ends the session
  // (a client that stops reading cannot hold a transaction); 0: wait.
  int send_timeout_ms = 30000;
  int program_timeout_ms = 10000;  // longest run of one server program
  // Record ids open sets may hold: per session and for the whole server.
  size_t max_session_rows = 16u * 1024u * 1024u;
  size_t max_rows = 64u * 1024u * 1024u;
  // Argon2id cost of the password hashes the server writes (when it
  // replaces an old digest at login); checking uses each hash's own cost.
  unsigned long long password_ops = 0;  // 0: the built-in default
  size_t password_memory = 0;           // bytes; 0: the built-in default

  // ---- what one client can make the server hold or spend ----
  // Replies larger than 64 KB that are being sent may hold this many bytes
  // together across the server; a reply that would go beyond is refused
  // (102) and the session goes on.
  size_t reply_memory = 256u * 1024u * 1024u;
  // Failed password checks, per source address and per user of an
  // application: login_burst, then one more each login_interval_ms; a check
  // waits while its address or user has none left. At most login_waiting
  // attempts of one address or user wait; any further one is refused (102)
  // without a check.
  int login_burst = 8;
  int login_interval_ms = 1000;
  int login_waiting = 4;

  // The event log: a line for each connection accepted, login, refusal
  // (with its reason) and end of a session, written to this file (stderr
  // for talvor-server --verbose); null: none. The file stays the caller's.
  FILE *log_to = nullptr;
};

class talvor_server;

// Starts listening on both ports and serving in background threads.
// Returns the running server, or null with a message in *error.
talvor_server *start_server(const server_config &config, std::string *error);
// The same with defaults: loopback, the given port (0: ephemeral).
talvor_server *start_server(const std::string &data_dir, int port, std::string *error = nullptr);

// The ports actually listened on.
int server_command_port(const talvor_server *server);
int server_notify_port(const talvor_server *server);
// "ADDRESS:COMMAND_PORT:NOTIFY_PORT", the form a client connects to.
std::string server_address(const talvor_server *server);
// How many password hashes (Argon2id checks and writes) the server has
// computed since it started.
long long server_password_hashes(const talvor_server *server);

// Stops accepting, ends every session (what they left uncommitted is rolled
// back), waits for every thread, and frees the server. Null is ignored.
void stop_server(talvor_server *server);

// Writes the demo application DIR/demo.db (customers, their orders, order
// lines as subrecords of orders, and users of levels 0, 1 and 2). Refuses
// to overwrite. 1 on success, else 0 with a message in *error.
int init_demo(const std::string &dir, std::string *error);

// The users the demo application is created with.
struct demo_user {
  const char *name;
  const char *password;
  int level;
};
extern const demo_user demo_users[3];

// Checks that dir exists, is a directory and can be listed. 1 when it can
// be served, else 0 with a message naming it in *error.
int check_data_dir(const std::string &dir, std::string *error);

// Adds or updates a user of the application file path. 1 on success.
int set_application_user(const std::string &path, const std::string &user, const std::string &password, int level,
                         std::string *error);

#endif
