#include "line_input.h"

#include <errno.h>
#include <fcntl.h>
#include <histedit.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>

namespace {

// Ctrl-C reaches whichever thread the system picks (the client library
// runs one of its own), so the handler tells the reader through a pipe,
// which the reader waits on beside the terminal.
int interrupt_pipe[2] = {-1, -1};

void on_interrupt(int) {
  int saved = errno;
  (void)!write(interrupt_pipe[1], "", 1);
  errno = saved;
}

// Empties the pipe; true when a Ctrl-C was waiting in it.
bool take_interrupt() {
  char buf[64];
  bool any = false;
  while (read(interrupt_pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

// Separators before a completable word: blanks, and the comma and equals
// sign of `--fields a,b` and `--fields=a`.
bool word_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '='; }

}  // namespace

struct line_editor::impl {
  EditLine *el = nullptr;
  History *hist = nullptr;
  std::string history_file;
  completer complete;
  std::string prompt;
  mbstate_t state;
  bool interrupted = false;

  static const char *prompt_of(EditLine *el) {
    void *data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<impl *>(data)->prompt.c_str();
  }

  // libedit's character reader, ours so that Ctrl-C ends the read (the
  // library's own retries an interrupted read). Returns 1 with a character,
  // 0 at end of input, -1 when interrupted by Ctrl-C or on an error.
  static int read_char(EditLine *el, wchar_t *out) {
    void *data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    impl *self = static_cast<impl *>(data);
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {interrupt_pipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (fds[1].revents != 0 && take_interrupt()) {
        self->interrupted = true;
        return -1;
      }
      if (fds[0].revents == 0) continue;
      char byte;
      ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n == 0 ? 0 : -1;
      // A Ctrl-D typed before the editor put the terminal in its mode was
      // taken by the terminal as end of file, which it keeps as a NUL byte
      // and hands over as one once the mode changes. As a character it
      // would make the empty line look edited, so that no later Ctrl-D
      // ends it: it is dropped.
      if (byte == '\0') continue;
      size_t r = mbrtowc(out, &byte, 1, &self->state);
      if (r == static_cast<size_t>(-2)) continue;  // more bytes of this character
      if (r == static_cast<size_t>(-1)) {          // not a character here: take the byte
        memset(&self->state, 0, sizeof self->state);
        *out = static_cast<unsigned char>(byte);
      }
      return 1;
    }
  }

  static unsigned char on_tab(EditLine *el, int) {
    void *data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    impl *self = static_cast<impl *>(data);
    const LineInfo *li = el_line(el);
    std::string before(li->buffer, li->cursor);
    size_t start = before.size();
    while (start > 0 && !word_separator(before[start - 1])) --start;
    std::string word = before.substr(start);
    std::vector<std::string> found = line_editor::matches(self->complete, before);
    if (found.empty()) return CC_REFRESH_BEEP;
    std::string common = common_prefix(found);
    if (found.size() == 1) common += ' ';
    if (common.size() > word.size()) {
      el_insertstr(el, common.c_str() + word.size());
      return CC_REFRESH;
    }
    // Nothing to add: show what the word may become.
    fputc('\n', stdout);
    for (const std::string &f : found) printf("%s  ", f.c_str());
    fputc('\n', stdout);
    return CC_REDISPLAY;
  }
};

line_editor::line_editor(const std::string &history_file, completer complete) : impl_(new impl) {
  impl_->history_file = history_file;
  impl_->complete = std::move(complete);
  memset(&impl_->state, 0, sizeof impl_->state);
  if (interrupt_pipe[0] < 0 && pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    interrupt_pipe[0] = interrupt_pipe[1] = -1;
  impl_->el = el_init("talvor", stdin, stdout, stderr);
  impl_->hist = history_init();
  HistEvent ev;
  history(impl_->hist, &ev, H_SETSIZE, 1000);
  history(impl_->hist, &ev, H_SETUNIQUE, 1);
  if (!history_file.empty()) history(impl_->hist, &ev, H_LOAD, history_file.c_str());
  el_set(impl_->el, EL_CLIENTDATA, impl_);
  el_set(impl_->el, EL_EDITOR, "emacs");
  el_set(impl_->el, EL_PROMPT, &impl::prompt_of);
  el_set(impl_->el, EL_HIST, history, impl_->hist);
  el_set(impl_->el, EL_GETCFN, &impl::read_char);
  el_set(impl_->el, EL_ADDFN, "talvor-complete", "complete a command, form or field name", &impl::on_tab);
  el_set(impl_->el, EL_BIND, "^I", "talvor-complete", nullptr);
  el_source(impl_->el, nullptr);  // the user's ~/.editrc, as other libedit programs
}

line_editor::~line_editor() {
  if (!impl_->history_file.empty()) {
    HistEvent ev;
    history(impl_->hist, &ev, H_SAVE, impl_->history_file.c_str());
  }
  el_end(impl_->el);
  history_end(impl_->hist);
  delete impl_;
}

bool line_editor::read(const char *prompt, std::string *line) {
  impl_->prompt = prompt;
  // Ctrl-C at the prompt clears the line; during a command it keeps its
  // usual effect, so the handler is ours only while a line is read.
  struct sigaction ours, theirs;
  memset(&ours, 0, sizeof ours);
  ours.sa_handler = on_interrupt;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGINT, &ours, &theirs);
  bool got = false;
  take_interrupt();  // a Ctrl-C from before this prompt is not for it
  for (;;) {
    impl_->interrupted = false;
    int count = 0;
    const char *text = el_gets(impl_->el, &count);
    if (text != nullptr && count > 0) {
      *line = std::string(text, static_cast<size_t>(count));
      if (!line->empty() && line->back() == '\n') line->pop_back();
      got = true;
      break;
    }
    if (!impl_->interrupted) break;  // end of input
    fputs("^C\n", stdout);
    el_reset(impl_->el);
  }
  sigaction(SIGINT, &theirs, nullptr);
  if (got && line->find_first_not_of(" \t") != std::string::npos) {
    HistEvent ev;
    history(impl_->hist, &ev, H_ENTER, line->c_str());
  }
  return got;
}

std::vector<std::string> line_editor::matches(const completer &complete, const std::string &line) {
  size_t start = line.size();
  while (start > 0 && !word_separator(line[start - 1])) --start;
  std::string word = line.substr(start);
  std::vector<std::string> found;
  for (const std::string &c : complete(line.substr(0, start)))
    if (c.compare(0, word.size(), word) == 0) found.push_back(c);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::string common_prefix(const std::vector<std::string> &candidates) {
  if (candidates.empty()) return std::string();
  std::string prefix = candidates[0];
  for (const std::string &c : candidates) {
    size_t n = 0;
    while (n < prefix.size() && n < c.size() && prefix[n] == c[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

// libedit keeps wide copies of the name and help text of every function
// added with EL_ADDFN and never frees them, not even in el_end; nothing of
// ours calls wcsdup, so the leak checker of a sanitizer build is told to
// pass over those blocks alone. Unused in other builds.
extern "C" const char *__lsan_default_suppressions() { return "leak:wcsdup\n"; }

std::string default_history_file() {
  const char *home = getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return std::string(home) + "/.talvor_history";
}
