// Where talvor's command lines come from: a terminal, with line editing,
// history and Tab completion, or plain lines from a pipe or a file.
#ifndef TALVOR_EXAMPLES_TALVOR_LINE_INPUT_H
#define TALVOR_EXAMPLES_TALVOR_LINE_INPUT_H

#include <functional>
#include <string>
#include <vector>

// The words Tab may complete at this point of a line: `before` is the line
// up to the start of the word being completed.
typedef std::function<std::vector<std::string>(const std::string &before)> completer;

class line_editor {
 public:
  // Edits lines on the terminal of standard input and output with libedit,
  // keeping history in history_file (none when empty).
  line_editor(const std::string &history_file, completer complete);
  ~line_editor();
  line_editor(const line_editor &) = delete;
  line_editor &operator=(const line_editor &) = delete;

  // Reads one line after showing prompt. Ctrl-C clears the line being typed
  // and starts a new one; the function returns false at end of input
  // (Ctrl-D on an empty line). The line is added to the history unless it
  // is blank.
  bool read(const char *prompt, std::string *line);

  // What completer offers for the line before the cursor (used by the Tab
  // key; public so that tests can reach the rule without a terminal).
  static std::vector<std::string> matches(const completer &complete, const std::string &line);

  struct impl;

 private:
  impl *impl_;
};

// The longest text every candidate starts with.
std::string common_prefix(const std::vector<std::string> &candidates);

// ~/.talvor_history, or empty when there is no home directory.
std::string default_history_file();

#endif
