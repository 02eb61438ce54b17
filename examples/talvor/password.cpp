#include "password.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace {

int tty_fd = -1;
struct termios saved;

// Ctrl-C while the echo is off: give the terminal back its echo before
// ending as the signal would.
void restore_and_reraise(int sig) {
  tcsetattr(tty_fd, TCSANOW, &saved);
  (void)!write(tty_fd, "\n", 1);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool ask_password(const std::string &prompt, std::string *out) {
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct termios quiet;
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return false;
  }
  tty_fd = fd;
  quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  struct sigaction ours, theirs;
  memset(&ours, 0, sizeof ours);
  ours.sa_handler = restore_and_reraise;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGINT, &ours, &theirs);
  // Echo off before the prompt shows, and without discarding what was
  // typed ahead, so no keystroke of the password is ever shown or lost.
  tcsetattr(fd, TCSANOW, &quiet);
  (void)!write(fd, prompt.data(), prompt.size());
  std::string line;
  bool ok = false;
  for (;;) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    line += c;
  }
  tcsetattr(fd, TCSANOW, &saved);
  sigaction(SIGINT, &theirs, nullptr);
  close(fd);
  tty_fd = -1;
  if (ok) *out = line;
  return ok;
}
