// The state of one talvor run: how to reach the server and log in, and the
// result sets opened so far, the last one being the current one.
#ifndef TALVOR_EXAMPLES_TALVOR_SESSION_H
#define TALVOR_EXAMPLES_TALVOR_SESSION_H

#include <set>
#include <string>
#include <vector>

#include "output.h"

struct cli_options {
  std::string host = "localhost";
  std::string app;
  std::string user;
  std::string password;
  bool have_user = false;
  bool have_password = false;
  bool echo = false;          // print each command before its output
  bool keep_going = false;    // go on after a failed command
  bool ask_password = false;  // -W: ask even when a password was given
  output_format format = output_format::table;
  bool timing = false;         // print how long each command took
  int connect_timeout_ms = 0;  // 0: the library's ten seconds
  int timeout_ms = 0;          // bound on each call; 0: none
};

struct open_set {
  int handle;
  std::string label;                // what it holds, for messages
  std::string form;                 // the form of its records, when known
  std::string parent_of;            // for a parent set: the form of the child
  std::vector<std::string> fields;  // the columns `list` shows by default
};

class session {
 public:
  explicit session(const cli_options &options) : options_(options) {}
  ~session();
  session(const session &) = delete;
  session &operator=(const session &) = delete;

  const cli_options &options() const { return options_; }
  cli_options &options() { return options_; }

  // Prints a line about what a command did (not data): on standard output
  // in table format, on standard error in the others, so that what a
  // program reads from standard output is data alone.
  void info(const char *format, ...) const __attribute__((format(printf, 2, 3)));

  // Form and field names seen in this run, for completion.
  void remember_form(const std::string &name) { forms_.insert(name); }
  void remember_fields(const std::vector<std::string> &names) { fields_.insert(names.begin(), names.end()); }
  const std::set<std::string> &forms() const { return forms_; }
  const std::set<std::string> &fields() const { return fields_; }

  // Connects on first use. True when a connection is up; otherwise the
  // reason has been printed. A refusal is printed as soon as the library
  // tells it, though the connect goes on trying.
  bool connect();
  void disconnect();
  // After a call that left the connection closed (timed out, cancelled,
  // broken): forgets the sets, which went with the server's session, so
  // the next command connects again.
  void connection_lost();

  // The current result set, or null (with a message) when none is open.
  open_set *current(const char *command);
  // The open set with this handle, or null.
  open_set *find(int handle);
  // Adds a set and makes it current.
  void add(const open_set &set);
  // Makes the set with this handle current. False when it is not open.
  bool use(int handle);
  // Forgets the set with this handle (after it was closed).
  void forget(int handle);
  const std::vector<open_set> &sets() const { return sets_; }

 private:
  cli_options options_;
  bool connected_ = false;
  std::vector<open_set> sets_;
  std::set<std::string> forms_;
  std::set<std::string> fields_;
};

// Prints "talvor: COMMAND: WHAT (code N: meaning)" on standard error, and
// below it the library's message in words when it has one (the field, the
// address and cause, the server's reason), and returns false, so a command
// can `return failed(...)`.
bool failed(const std::string &command, const std::string &what, int code);
// Prints "talvor: COMMAND: WHAT" on standard error and returns false.
bool refused(const std::string &command, const std::string &what);

// A writable copy of a text for the library's char* parameters (it may
// change what it is given, as set value trims its value in place).
class c_text {
 public:
  explicit c_text(const std::string &text) : buffer_(text.begin(), text.end()) { buffer_.push_back('\0'); }
  char *get() { return buffer_.data(); }

 private:
  std::vector<char> buffer_;
};

// Takes a malloc'ed text from the library: its copy, the block freed.
std::string take_text(char *text);

#endif
