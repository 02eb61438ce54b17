/*
 * Holds one run's connection and its list of open result sets, the last one being current. connect
 * connects once and sets connected_; disconnect and connection_lost clear it, and connection_lost
 * also drops every set. add, use and forget keep each handle in the list at most once, with the
 * current set at the back. failed and refused flush standard output before writing to standard
 * error, so a message comes after the data already printed.
 */
#include "session.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <talvor/api.h>
#include <talvor/talvor.h>
#include "error_text.h"

session::~session() { disconnect(); }

bool session::connect() {
  if (connected_) return true;
  talvor_conn *c = talvor_default_conn();
  talvor_conn_set_connect_timeout(c, options_.connect_timeout_ms);
  talvor_conn_set_call_timeout(c, options_.timeout_ms);
  // The connect waits on a thread of its own, so that a refusal the
  // library tells during the wait is shown at once.
  std::atomic<int> result{-1};
  c_text address(options_.host);
  // What an earlier connect left is not news.
  const std::string before = talvor_conn_message(c);
  // result starts at -1 and the loop below ends once the connect thread stores a value of 0 or
  // more.
  std::thread connecting([&result, &address] { result = TalvorConnect(address.get()); });
  bool told = false;
  // Polls every 20 ms; told makes the refusal print at most once.
  while (result.load() < 0) {
    if (!told) {
      std::string now = talvor_conn_message(c);
      // A message equal to the one from before this connect is old and is not printed.
      if (now != before && now.find("refused") != std::string::npos) {
        fflush(stdout);
        fprintf(stderr, "talvor: %s\n", now.c_str());
        told = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  connecting.join();
  // Only a result of 1 counts as connected.
  if (result.load() != 1) {
    int code = TalvorError();
    return failed("connect", "cannot reach " + options_.host, code);
  }
  connected_ = true;
  return true;
}

void session::connection_lost() {
  connected_ = false;
  // The handles belonged to the server's session, so none of them is valid any more.
  sets_.clear();
  fflush(stdout);
  fprintf(stderr, "talvor: the connection is closed; the next command connects again (its result sets are gone)\n");
}

void session::disconnect() {
  if (!connected_) return;
  TalvorDisconnect();
  connected_ = false;
}

void session::info(const char *format, ...) const {
  // Standard output is flushed first so that info on standard error keeps its place after data.
  FILE *to = options_.format == output_format::table ? stdout : stderr;
  if (to == stderr) fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(to, format, args);
  va_end(args);
}

open_set *session::current(const char *command) {
  if (sets_.empty()) {
    refused(command, "no result set is open (start with search)");
    return nullptr;
  }
  // The back of the list is the current set.
  return &sets_.back();
}

open_set *session::find(int handle) {
  for (open_set &s : sets_)
    if (s.handle == handle) return &s;
  return nullptr;
}

void session::add(const open_set &set) {
  forget(set.handle);  // a handle the library hands out again is a new set
  sets_.push_back(set);
}

bool session::use(int handle) {
  // With sets 3, 5, 7 open, use(3) leaves them as 5, 7, 3, so 3 becomes current.
  auto it = std::find_if(sets_.begin(), sets_.end(), [handle](const open_set &s) { return s.handle == handle; });
  if (it == sets_.end()) return false;
  open_set moved = *it;
  sets_.erase(it);
  sets_.push_back(moved);
  return true;
}

void session::forget(int handle) {
  sets_.erase(std::remove_if(sets_.begin(), sets_.end(), [handle](const open_set &s) { return s.handle == handle; }),
              sets_.end());
}

bool failed(const std::string &command, const std::string &what, int code) {
  fflush(stdout);  // keep the message after what the command printed
  fprintf(stderr, "talvor: %s: %s (code %d: %s)\n", command.c_str(), what.c_str(), code, error_text(code));
  const char *message = talvor_error_message();
  if (message[0]) fprintf(stderr, "  %s\n", message);
  return false;
}

bool refused(const std::string &command, const std::string &what) {
  fflush(stdout);
  fprintf(stderr, "talvor: %s: %s\n", command.c_str(), what.c_str());
  return false;
}

// Null gives an empty string; any other block is copied and freed, so the caller owns nothing
// afterwards.
std::string take_text(char *text) {
  if (text == nullptr) return std::string();
  std::string copy(text);
  free(text);
  return copy;
}
