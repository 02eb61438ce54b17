// Listeners, connection threads and their orderly stop.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "listener.h"
#include "server_shared.h"
#include "session.h"
#include "sockio.h"

namespace {

// Notify connections beyond the client slots that are held.
const int spare_connections = 16;

struct connection {
  long id = 0;
  bool command = true;
  int fd = -1;           // -1 once the socket is closed; guarded by the server's mutex
  bool evicted = false;  // shut down to make room; guarded by the server's mutex
  std::atomic<bool> through_handshake{false};
  std::string peer;  // the client's address
  std::thread thread;
  std::atomic<bool> done{false};
};

}  // namespace

class talvor_server {
 public:
  explicit talvor_server(const server_config &c) : config(c), shared(c.data_dir) {}

  server_config config;
  server_shared shared;
  socket_t *command_listener = nullptr;
  socket_t *notify_listener = nullptr;
  int command_port = 0;
  int notify_port = 0;
  std::atomic<bool> stopping{false};
  std::thread command_acceptor;
  std::thread notify_acceptor;

  std::mutex mutex;
  std::list<std::unique_ptr<connection>> connections;
  long next_id = 1;
  int open_command = 0;
  int open_notify = 0;

  void accept_loop(socket_t *listener, bool command);
  void serve(connection *c, socket_t *sock, bool command);
  void reap();
  bool make_room_for_handshake();
  // Shuts the connection of session id down; its thread then ends it.
  void end_session(long id);
};

namespace {

// The address a connection comes from, as text ("" when unknown).
std::string peer_address(int fd) {
  sockaddr_in sin;
  socklen_t len = sizeof sin;
  char text[INET_ADDRSTRLEN];
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0 || sin.sin_family != AF_INET ||
      inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text) == nullptr)
    return std::string();
  return text;
}

// Holds a notify connection until the client closes it; nothing is sent on it.
void hold_notify(socket_t *sock) {
  char sink[256];
  while (sock->read(sink, 1, sizeof(sink), -1) > 0) {
  }
}

}  // namespace

void talvor_server::serve(connection *c, socket_t *sock, bool command) {
  if (command)
    run_session(&shared, sock, c->id, &c->through_handshake, c->peer);
  else
    hold_notify(sock);
  {
    // Forget the descriptor before it is closed, so stop never touches a
    // number the system may already have reused.
    std::lock_guard<std::mutex> g(mutex);
    c->fd = -1;
    if (command)
      --open_command;
    else
      --open_notify;
  }
  delete sock;
  c->done = true;
}

void talvor_server::reap() {
  std::list<std::unique_ptr<connection>> finished;
  {
    std::lock_guard<std::mutex> g(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto &c : finished) c->thread.join();
}

// Connections still in their handshake are kept apart from the sessions
// and bounded on their own: when they are all taken, the oldest of them is
// dropped for the new one. A client that completes its handshake promptly
// therefore always gets a hearing, however many peers connect and stall.
// Called with the mutex held; false when nothing could be dropped.
void talvor_server::end_session(long id) {
  std::lock_guard<std::mutex> g(mutex);
  for (auto &c : connections) {
    if (c->id != id || !c->command || c->fd < 0) continue;
    ::shutdown(c->fd, SHUT_RDWR);
    c->evicted = true;
  }
}

bool talvor_server::make_room_for_handshake() {
  int handshaking = 0;
  connection *oldest = nullptr;
  for (auto &c : connections) {
    if (!c->command || c->evicted || c->fd < 0 || c->through_handshake) continue;
    ++handshaking;
    if (oldest == nullptr) oldest = c.get();
  }
  if (handshaking < config.max_handshaking) return true;
  if (oldest == nullptr) return false;
  // Its thread sees the connection end and finishes as usual.
  ::shutdown(oldest->fd, SHUT_RDWR);
  oldest->evicted = true;
  return true;
}

void talvor_server::accept_loop(socket_t *listener, bool command) {
  // Dropped connections whose threads have not yet finished still count,
  // so the threads stay bounded too.
  int limit = command ? 2 * (config.max_clients + config.max_handshaking) : config.max_clients + spare_connections;
  while (!stopping) {
    // A bounded wait, so a stop is seen even if its wake-up call is lost.
    socket_t *sock = listener->accept(1);
    reap();
    if (sock == nullptr) {
      if (!stopping && !listener->is_ok()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    set_no_delay(sock);
    std::unique_ptr<connection> c(new connection);
    connection *raw = c.get();
    {
      std::lock_guard<std::mutex> g(mutex);
      int &open = command ? open_command : open_notify;
      if (stopping || open >= limit || (command && !make_room_for_handshake())) {
        if (!stopping && command)
          shared.log.line("connection from " + peer_address(static_cast<int>(sock->MyGetActual())) +
                          " closed at once: too many connections");
        delete sock;
        continue;
      }
      ++open;
      c->id = next_id++;
      c->command = command;
      c->fd = static_cast<int>(sock->MyGetActual());
      c->peer = peer_address(c->fd);
      if (command) shared.log.session(c->id, "connection from " + c->peer);
      try {
        c->thread = std::thread(&talvor_server::serve, this, raw, sock, command);
      } catch (const std::system_error &) {
        --open;
        delete sock;
        continue;
      }
      connections.push_back(std::move(c));
    }
  }
}

talvor_server *start_server(const server_config &config, std::string *error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  if (config.max_clients < 1 || config.max_handshaking < 1) {
    *error = "max_clients and max_handshaking must be at least 1";
    return nullptr;
  }
  if (!check_data_dir(config.data_dir, error)) return nullptr;
  if (config.port < 0 || config.port > 65534) {
    *error = "the port must lie in 0 to 65534 (the notify port is the next one)";
    return nullptr;
  }
  std::unique_ptr<talvor_server> s(new talvor_server(config));
  session_settings &st = s->shared.settings;
  st.max_clients = config.max_clients;
  st.progress_every = config.progress_every;
  st.handshake_timeout_ms = config.handshake_timeout_ms;
  st.idle_timeout_ms = config.idle_timeout_ms;
  st.transaction_timeout_ms = config.transaction_timeout_ms;
  if (config.password_ops != 0) st.password.ops = config.password_ops;
  if (config.password_memory != 0) st.password.memory = config.password_memory;
  st.busy_timeout_ms = config.busy_timeout_ms;
  st.program_timeout_ms = config.program_timeout_ms;
  st.max_session_rows = config.max_session_rows;
  st.max_rows = config.max_rows;
  st.send_timeout_ms = config.send_timeout_ms;
  s->shared.replies.set_limit(config.reply_memory);
  s->shared.log.open(config.log_to);
  login_pacing_settings pacing;
  pacing.burst = config.login_burst;
  pacing.interval_ms = config.login_interval_ms;
  pacing.waiting = config.login_waiting;
  s->shared.pacing.configure(pacing);
  s->shared.slots.set_limit(config.max_clients);
  talvor_server *server = s.get();
  s->shared.slots.set_evictor([server](long id) { server->end_session(id); });

  // An ephemeral command port needs a free neighbour for notify: retry
  // until a pair is found.
  for (int attempt = 0; attempt < 100; ++attempt) {
    s->command_listener = open_listener(config.listen_address, config.port, &s->command_port, error);
    if (s->command_listener == nullptr) return nullptr;
    if (s->command_port > 0 && s->command_port < 65535) {
      s->notify_listener = open_listener(config.listen_address, s->command_port + 1, &s->notify_port, error);
      if (s->notify_listener != nullptr) break;
    }
    delete s->command_listener;
    s->command_listener = nullptr;
    if (config.port != 0) return nullptr;
  }
  if (s->notify_listener == nullptr) {
    *error = "no free pair of ports found";
    return nullptr;
  }
  talvor_server *srv = s.get();
  try {
    s->command_acceptor = std::thread(&talvor_server::accept_loop, srv, s->command_listener, true);
    s->notify_acceptor = std::thread(&talvor_server::accept_loop, srv, s->notify_listener, false);
  } catch (const std::system_error &) {
    *error = "cannot start threads";
    s->stopping = true;
    if (s->command_acceptor.joinable()) {
      s->command_listener->cancel_accept();
      s->command_acceptor.join();
    }
    delete s->command_listener;
    delete s->notify_listener;
    return nullptr;
  }
  return s.release();
}

talvor_server *start_server(const std::string &data_dir, int port, std::string *error) {
  server_config c;
  c.data_dir = data_dir;
  c.port = port;
  return start_server(c, error);
}

int server_command_port(const talvor_server *server) { return server->command_port; }
int server_notify_port(const talvor_server *server) { return server->notify_port; }

std::string server_address(const talvor_server *server) {
  return server->config.listen_address + ":" + std::to_string(server->command_port) + ":" +
         std::to_string(server->notify_port);
}

long long server_password_hashes(const talvor_server *server) {
  return const_cast<talvor_server *>(server)->shared.hashing.taken();
}

void stop_server(talvor_server *server) {
  if (server == nullptr) return;
  server->stopping = true;
  for (socket_t *listener : {server->command_listener, server->notify_listener}) {
    listener->cancel_accept();
    // The library wakes a blocked accept through 127.0.0.1, which a
    // listener on another address never hears; shutting the listening
    // descriptor down wakes it on any address.
    ::shutdown(static_cast<int>(listener->MyGetActual()), SHUT_RDWR);
  }
  server->command_acceptor.join();
  server->notify_acceptor.join();
  // Logins waiting for a permit give up at once.
  server->shared.pacing.stop();
  {
    // Wakes every session and notify holder blocked on its connection.
    std::lock_guard<std::mutex> g(server->mutex);
    for (auto &c : server->connections) {
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
  std::list<std::unique_ptr<connection>> all;
  {
    std::lock_guard<std::mutex> g(server->mutex);
    all.swap(server->connections);
  }
  for (auto &c : all) c->thread.join();
  delete server->command_listener;
  delete server->notify_listener;
  delete server;
}
