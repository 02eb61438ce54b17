// The server's event log (talvor-server --verbose): one line per event,
// each written whole, so lines of sessions running at once never mix.
//
//   2026-01-31T12:00:00.123Z session 4: command 56 refused with 97: no field 'nmae' ...
//
// Without a file the log is off and costs a test of a pointer.
#ifndef TALVOR_SERVER_EVENT_LOG_H
#define TALVOR_SERVER_EVENT_LOG_H

#include <stdio.h>

#include <mutex>
#include <string>

class event_log {
 public:
  // Lines go to to from now on; null turns the log off.
  void open(FILE *to) { to_ = to; }
  bool on() const { return to_ != nullptr; }
  // Writes "TIME session ID: text" as one line (text made one line first).
  void session(long id, const std::string &text);
  // Writes "TIME text" as one line.
  void line(const std::string &text);

 private:
  FILE *to_ = nullptr;
  std::mutex m_;
};

#endif
