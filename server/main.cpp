// talvor-server: the command-line shell of the reference server.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>

#include "catalog.h"
#include "server.h"

namespace {

// Written to standard output for --help with exit 0, and to standard error with exit 2 when the
// arguments are wrong.
void usage(FILE *to) {
  fprintf(to,
          "usage: talvor-server --data DIR [--port P] [--listen ADDR] [--max-clients N]\n"
          "                     [--progress ROWS] [--busy-timeout MS] [--program-timeout MS]\n"
          "                     [--idle-timeout MS] [--transaction-timeout MS]\n"
          "                     [--max-session-rows N] [--max-rows N]\n"
          "                     [--send-timeout MS] [--reply-memory MB]\n"
          "                     [--login-burst N] [--login-interval MS] [--login-waiting N]\n"
          "                     [--verbose]\n"
          "       talvor-server --init-demo DIR\n"
          "       talvor-server --set-user DIR APPLICATION USER LEVEL   (password on stdin)\n"
          "       talvor-server --version\n"
          "\n"
          "Serves every DIR/NAME.db as application NAME: commands on port P (default\n"
          "20000), notify connections on P + 1, on 127.0.0.1 unless --listen says\n"
          "otherwise (0.0.0.0: every interface). --port 0 takes free ports. The first\n"
          "line on standard output is \"listening on ADDR:P:N\". SIGINT or SIGTERM stop\n"
          "the server; sessions' uncommitted changes are rolled back.\n"
          "--idle-timeout ends a session silent that long (default 0: never);\n"
          "--transaction-timeout rolls back a change not committed within it\n"
          "(default 30000, 0: never).\n"
          "--max-session-rows and --max-rows bound the record ids open sets hold, per\n"
          "session (default 16777216) and in all (default 67108864); a search beyond\n"
          "them is refused.\n"
          "--send-timeout: a reply must be taken in whole within it, or the session\n"
          "ends (default 30000, 0: never); --reply-memory: what replies over 64 KB\n"
          "being sent may hold together, beyond which they are refused (default 256).\n"
          "Failed logins per address and per user: --login-burst (default 8), then\n"
          "one per --login-interval (default 1000); --login-waiting (default 4) may\n"
          "wait for the next, any further one is refused.\n"
          "--verbose (-v): a line on standard error for each connection, login,\n"
          "refused login, refusal of a request (with its reason) and end of a session.\n");
}

// A whole decimal number within [lo, hi]. 1 with *out set.
int parse_number(const char *text, long lo, long hi, long *out) {
  if (text == nullptr || *text == '\0') return 0;
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  // strtol stops at the first non-digit, so a leftover such as "12x" or "1.5" fails the *end test;
  // the bounds apply after. For --port the bound 65534 keeps the notify port P + 1 within 65535:
  // 65534 passes, 65535 is refused.
  if (*end != '\0' || v < lo || v > hi) return 0;
  *out = v;
  return 1;
}

// The options that bound what one client can make the server hold or
// spend: the send deadline of a reply, the memory of large replies being
// sent, the pacing of failed logins. 1 when opt with val is one of them
// and valid (stored in *config).
int bounds_option(const std::string &opt, const char *val, server_config *config) {
  long n = 0;
  // No value after the option gives 0, which main reports as a bad or incomplete option.
  if (val == nullptr) return 0;
  if (opt == "--send-timeout" && parse_number(val, 0, 2000000000, &n)) {
    config->send_timeout_ms = static_cast<int>(n);
  } else if (opt == "--reply-memory" && parse_number(val, 1, 1000000, &n)) {
    // Megabytes to bytes: 256 gives 268435456.
    config->reply_memory = static_cast<size_t>(n) * 1024u * 1024u;
  } else if (opt == "--login-burst" && parse_number(val, 1, 1000000, &n)) {
    config->login_burst = static_cast<int>(n);
  } else if (opt == "--login-interval" && parse_number(val, 1, 3600000, &n)) {
    config->login_interval_ms = static_cast<int>(n);
  } else if (opt == "--login-waiting" && parse_number(val, 0, 1000000, &n)) {
    config->login_waiting = static_cast<int>(n);
  } else {
    // An unknown option and a known one with an out-of-range value both end here.
    return 0;
  }
  return 1;
}

int serve(const server_config &config) {
  // Signals are taken by this thread alone, through sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the server starts, so any thread created afterwards inherits the mask and
  // neither signal interrupts it; sigwait below then receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  talvor_server *server = start_server(config, &error);
  if (server == nullptr) {
    fprintf(stderr, "talvor-server: %s\n", error.c_str());
    return 1;
  }
  // Flushed at once because standard output is fully buffered when piped, so a reader of a pipe
  // sees the line announcing the ports without waiting for more output.
  printf("listening on %s\n", server_address(server).c_str());
  fflush(stdout);
  int sig = 0;
  // Either signal ends the wait; the server is then stopped and the exit status is 0.
  sigwait(&stop_signals, &sig);
  stop_server(server);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // These four modes are recognised only as the first argument; elsewhere they fall through to the
  // option loop and are rejected there.
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
    printf("talvor-server %s\n", TALVOR_SERVER_VERSION);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "--init-demo") == 0) {
    // --init-demo takes exactly the directory; extra or missing arguments are a usage error.
    if (argc != 3) {
      usage(stderr);
      return 2;
    }
    std::string error;
    if (!init_demo(argv[2], &error)) {
      fprintf(stderr, "talvor-server: %s\n", error.c_str());
      return 1;
    }
    printf("demo application written to %s/demo.db; users:\n", argv[2]);
    // Lists each demo user's name, password and level so the demo can be logged into.
    for (const demo_user &u : demo_users) printf("  %-8s password %-12s level %d\n", u.name, u.password, u.level);
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "--set-user") == 0) {
    long level;
    // Exactly DIR, APPLICATION, USER and LEVEL; the name is validated before it is joined into
    // DIR/NAME.db, and the level must be 0, 1 or 2.
    if (argc != 6 || !valid_application_name(argv[3]) || !parse_number(argv[5], 0, 2, &level)) {
      usage(stderr);
      return 2;
    }
    std::string password;
    // The password comes as one line of standard input, keeping it out of the argument list; end
    // of input with no line is an error.
    if (!std::getline(std::cin, password)) {
      fprintf(stderr, "talvor-server: no password on standard input\n");
      return 1;
    }
    std::string error;
    std::string path = std::string(argv[2]) + "/" + argv[3] + ".db";
    if (!set_application_user(path, argv[4], password, static_cast<int>(level), &error)) {
      fprintf(stderr, "talvor-server: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }

  server_config config;
  bool have_data = false;
  // Every option but --verbose takes the next argument as its value, skipped by the ++i at the
  // end; a repeated option overwrites the earlier value.
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--verbose" || opt == "-v") {
      config.log_to = stderr;
      continue;
    }
    const char *val = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    // When the option is last, ok is false, no branch below matches and bounds_option refuses it,
    // so it is reported as bad or incomplete.
    bool ok = val != nullptr;
    if (opt == "--data" && ok) {
      config.data_dir = val;
      have_data = true;
    } else if (opt == "--listen" && ok) {
      config.listen_address = val;
    } else if (opt == "--port" && ok && parse_number(val, 0, 65534, &n)) {
      config.port = static_cast<int>(n);
    } else if (opt == "--max-clients" && ok && parse_number(val, 1, 100000, &n)) {
      config.max_clients = static_cast<int>(n);
    } else if (opt == "--progress" && ok && parse_number(val, 0, 1000000000, &n)) {
      // The progress count stays a long; the other numbers fit in int because their bounds are at
      // most 2000000000.
      config.progress_every = n;
    } else if (opt == "--busy-timeout" && ok && parse_number(val, 0, 600000, &n)) {
      config.busy_timeout_ms = static_cast<int>(n);
    } else if (opt == "--program-timeout" && ok && parse_number(val, 1, 3600000, &n)) {
      config.program_timeout_ms = static_cast<int>(n);
    } else if (opt == "--idle-timeout" && ok && parse_number(val, 0, 2000000000, &n)) {
      config.idle_timeout_ms = static_cast<int>(n);
    } else if (opt == "--transaction-timeout" && ok && parse_number(val, 0, 2000000000, &n)) {
      config.transaction_timeout_ms = static_cast<int>(n);
    } else if (opt == "--max-session-rows" && ok && parse_number(val, 1, 2000000000, &n)) {
      config.max_session_rows = static_cast<size_t>(n);
    } else if (opt == "--max-rows" && ok && parse_number(val, 1, 2000000000, &n)) {
      config.max_rows = static_cast<size_t>(n);
    } else if (bounds_option(opt, val, &config)) {
      // replies and logins: see bounds_option
    } else {
      fprintf(stderr, "talvor-server: bad or incomplete option %s\n", opt.c_str());
      usage(stderr);
      return 2;
    }
    ++i;
  }
  // --data is the one required option; without it nothing is served.
  if (!have_data) {
    usage(stderr);
    return 2;
  }
  std::string error;
  // A bad data directory exits with 2, as argument errors do; a failure to start the server later
  // exits with 1.
  if (!check_data_dir(config.data_dir, &error)) {
    fprintf(stderr, "talvor-server: %s\n", error.c_str());
    return 2;
  }
  return serve(config);
}
