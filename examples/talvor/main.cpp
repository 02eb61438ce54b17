// talvor: a command-line client of a Talvor server.
//
//   talvor [-h HOST[:PORT[:NOTIFYPORT]]] -a APP -u USER -p PASSWORD [COMMAND...]
//
// Each COMMAND argument is one command line; without any, command lines are
// read from a file (-f) or standard input, one per line. All commands of a
// run share one connection, so later ones work on the sets earlier ones
// opened.
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <talvor/api.h>
#include <talvor/talvor.h>
#include "commands.h"
#include "line_input.h"
#include "output.h"
#include "password.h"
#include "session.h"
#include "words.h"

namespace {

enum { exit_ok = 0, exit_failed = 1, exit_usage = 2 };

void usage(FILE *to) {
  fprintf(to,
          "usage: talvor [OPTIONS] [COMMAND...]\n"
          "\n"
          "Options:\n"
          "  -h, --host HOST[:PORT[:NOTIFYPORT]]  server address (default localhost, port 20000)\n"
          "  -a, --app APPLICATION                application to open\n"
          "  -u, --user USER                      user name\n"
          "  -p, --password PASSWORD              password (or set TALVOR_PASSWORD; asked\n"
          "                                       for on the terminal when -u is given\n"
          "                                       without one)\n"
          "  -W, --password-prompt                ask for the password even when given\n"
          "  -f, --file FILE                      read command lines from FILE (- : stdin)\n"
          "  -e, --echo                           print each command line before its output\n"
          "  -k, --keep-going                     go on after a command fails\n"
          "      --format table|csv|tsv|json      how records are printed (default table)\n"
          "      --timing                         print how long each command took\n"
          "      --connect-timeout MS             wait at most MS milliseconds to connect\n"
          "                                       (default 10000)\n"
          "      --timeout MS                     end a call that takes longer than MS\n"
          "                                       milliseconds (default: no limit); the\n"
          "                                       next command connects again\n"
          "      --version                        the version, then exit\n"
          "      --help                           this text\n"
          "\n"
          "Each COMMAND argument is one command line, for example\n"
          "  talvor -a demo -u clerk -p counter-42 'search customers city=Lyon --fields name,city'\n"
          "Without COMMAND arguments command lines are read from standard input, one\n"
          "per line ('#' starts a comment). Words are split on blanks; quote a word\n"
          "holding blanks with '...' or \"...\". Search texts are items like\n"
          "name=Al* or credit_limit>=5000, several joined by %%.\n"
          "\n");
  print_commands(to);
  fprintf(to,
          "\n"
          "Exit status: 0 when every command succeeded, 1 when one failed (the run\n"
          "stops there unless -k), 2 for a usage error.\n");
}

struct run_plan {
  cli_options options;
  std::vector<std::string> lines;  // command lines given as arguments
  std::string file;                // else read from here ("-": stdin)
};

// Parses the command line. Returns -1 to go on, else the exit status.
int parse_command_line(int argc, char **argv, run_plan *plan) {
  cli_options &o = plan->options;
  int i = 1;
  for (; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--") {
      ++i;
      break;
    }
    if (opt == "--help") {
      usage(stdout);
      return exit_ok;
    }
    if (opt == "--version") {
      // The library is found at run time and may be another release than
      // the one this program was built with: say so when it is.
      const char *library = talvor_version();
      if (strcmp(library, TALVOR_VERSION) == 0)
        printf("talvor %s\n", TALVOR_VERSION);
      else
        printf("talvor %s (library %s)\n", TALVOR_VERSION, library);
      return exit_ok;
    }
    if (opt == "-W" || opt == "--password-prompt") {
      o.ask_password = true;
      continue;
    }
    if (opt == "--timing") {
      o.timing = true;
      continue;
    }
    if (opt.empty() || opt[0] != '-') break;
    if (opt == "-e" || opt == "--echo") {
      o.echo = true;
      continue;
    }
    if (opt == "-k" || opt == "--keep-going") {
      o.keep_going = true;
      continue;
    }
    std::string *target = nullptr;
    std::string format, milliseconds;
    int *ms_target = nullptr;
    if (opt == "--format") {
      target = &format;
    } else if (opt == "--connect-timeout" || opt == "--timeout") {
      target = &milliseconds;
      ms_target = opt == "--timeout" ? &o.timeout_ms : &o.connect_timeout_ms;
    } else if (opt == "-h" || opt == "--host") {
      target = &o.host;
    } else if (opt == "-a" || opt == "--app") {
      target = &o.app;
    } else if (opt == "-u" || opt == "--user") {
      target = &o.user;
      o.have_user = true;
    } else if (opt == "-p" || opt == "--password") {
      target = &o.password;
      o.have_password = true;
    } else if (opt == "-f" || opt == "--file") {
      target = &plan->file;
    } else {
      fprintf(stderr, "talvor: unknown option %s (see --help)\n", opt.c_str());
      return exit_usage;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "talvor: %s needs a value (see --help)\n", opt.c_str());
      return exit_usage;
    }
    *target = argv[++i];
    if (target == &format && !parse_output_format(format, &o.format)) {
      fprintf(stderr, "talvor: unknown format %s (table, csv, tsv or json)\n", format.c_str());
      return exit_usage;
    }
    if (ms_target) {
      char *end = nullptr;
      long value = strtol(milliseconds.c_str(), &end, 10);
      if (milliseconds.empty() || *end != '\0' || value < 1 || value > 24L * 3600 * 1000) {
        fprintf(stderr, "talvor: %s needs a number of milliseconds, not %s\n", opt.c_str(), milliseconds.c_str());
        return exit_usage;
      }
      *ms_target = static_cast<int>(value);
    }
  }
  for (; i < argc; ++i) plan->lines.push_back(argv[i]);
  if (!plan->lines.empty() && !plan->file.empty()) {
    fprintf(stderr, "talvor: give commands as arguments or with -f, not both\n");
    return exit_usage;
  }
  if (plan->file.empty() && plan->lines.empty()) plan->file = "-";
  if (!o.have_password) {
    const char *env = getenv("TALVOR_PASSWORD");
    if (env) {
      o.password = env;
      o.have_password = true;
    }
  }
  // As psql does: a user without a password is asked for one when there is
  // a terminal to ask on; -W asks in any case.
  if (o.ask_password || (o.have_user && !o.have_password)) {
    if (ask_password("Password for " + (o.have_user ? o.user : std::string("talvor")) + ": ", &o.password)) {
      o.have_password = true;
    } else if (o.ask_password) {
      fprintf(stderr, "talvor: -W: no terminal to ask the password on\n");
      return exit_usage;
    }
  }
  return -1;
}

// Ctrl-C while a command runs cancels the library's waiting call (which is
// safe in a signal handler) instead of ending talvor.
void cancel_call(int) { talvor_conn_cancel(talvor_default_conn()); }

// Holds cancel_call as the SIGINT handler for one scope.
class cancel_on_interrupt {
 public:
  cancel_on_interrupt() {
    struct sigaction ours;
    memset(&ours, 0, sizeof ours);
    ours.sa_handler = cancel_call;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGINT, &ours, &theirs_);
  }
  ~cancel_on_interrupt() { sigaction(SIGINT, &theirs_, nullptr); }
  cancel_on_interrupt(const cancel_on_interrupt &) = delete;
  cancel_on_interrupt &operator=(const cancel_on_interrupt &) = delete;

 private:
  struct sigaction theirs_;
};

// Runs one command line's words, timing it when asked.
bool run_timed(session &s, const std::vector<std::string> &words) {
  auto start = std::chrono::steady_clock::now();
  bool ok;
  {
    cancel_on_interrupt cancelling;
    ok = run_command(s, words);
  }
  // A call that timed out, was cancelled or lost its connection has left
  // the connection closed.
  int code = TalvorError();
  if (!ok && (code == talvor_err_timed_out || code == talvor_err_cancelled || code == talvor_err_not_connected))
    s.connection_lost();
  if (s.options().timing) {
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    fflush(stdout);
    s.info("Time: %.3f ms\n", took.count());
  }
  return ok;
}

// What Tab offers after `before`: command names first, then the form and
// field names this run has seen.
std::vector<std::string> completions(const session &s, const std::string &before) {
  std::vector<std::string> words;
  std::string error;
  split_words(before, &words, &error);
  if (words.empty()) return command_names();
  const std::string &command = words[0];
  std::vector<std::string> out;
  bool wants_form = (command == "search" || command == "sub" || command == "reparent") && words.size() == 1;
  if (wants_form || command == "help") {
    if (command == "help") return command_names();
    out.assign(s.forms().begin(), s.forms().end());
    return out;
  }
  if (command == "\\format") return {"table", "csv", "tsv", "json"};
  if (command == "\\timing") return {"on", "off"};
  out.assign(s.fields().begin(), s.fields().end());
  if (command == "search" || command == "list" || command == "sort" || command == "sub" || command == "parent")
    out.insert(out.end(), {"--fields", "--limit"});
  if (command == "run") out.push_back("--read-only");
  return out;
}

// Runs the command lines as they come. `interactive` prompts and never
// stops early. Returns whether every command succeeded.
template <typename NextLine>
bool run_lines(session &s, NextLine next_line, bool interactive) {
  bool all_ok = true;
  std::string line;
  for (;;) {
    if (!next_line(&line)) break;
    if (is_blank_or_comment(line)) continue;
    if (s.options().echo) printf("> %s\n", line.c_str());
    std::vector<std::string> words;
    std::string error;
    bool ok;
    if (!split_words(line, &words, &error)) {
      fflush(stdout);
      fprintf(stderr, "talvor: %s in: %s\n", error.c_str(), line.c_str());
      ok = false;
    } else if (is_quit(words)) {
      break;
    } else {
      ok = run_timed(s, words);
    }
    fflush(stdout);
    if (!ok) {
      all_ok = false;
      if (!interactive && !s.options().keep_going) break;
    }
  }
  if (interactive) fputc('\n', stdout);
  return all_ok;
}

}  // namespace

int main(int argc, char **argv) {
  run_plan plan;
  int status = parse_command_line(argc, argv, &plan);
  if (status >= 0) return status;

  session s(plan.options);
  bool ok;
  if (!plan.lines.empty()) {
    size_t next = 0;
    ok = run_lines(
        s,
        [&](std::string *line) {
          if (next >= plan.lines.size()) return false;
          *line = plan.lines[next++];
          return true;
        },
        false);
  } else if (plan.file == "-" && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    // A person at a terminal: line editing, history and completion.
    setlocale(LC_CTYPE, "");
    line_editor editor(default_history_file(), [&s](const std::string &before) { return completions(s, before); });
    ok = run_lines(
        s, [&editor](std::string *line) { return editor.read("talvor> ", line); }, true);
  } else if (plan.file == "-") {
    bool interactive = isatty(STDIN_FILENO) != 0;
    ok = run_lines(
        s,
        [interactive](std::string *line) {
          if (interactive) {
            fputs("talvor> ", stdout);
            fflush(stdout);
          }
          return static_cast<bool>(std::getline(std::cin, *line));
        },
        interactive);
  } else {
    std::ifstream in(plan.file);
    if (!in) {
      fprintf(stderr, "talvor: cannot read %s\n", plan.file.c_str());
      return exit_usage;
    }
    ok = run_lines(
        s, [&in](std::string *line) { return static_cast<bool>(std::getline(in, *line)); }, false);
  }
  s.disconnect();
  fflush(stdout);
  return ok ? exit_ok : exit_failed;
}
