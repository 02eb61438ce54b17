// Connect, disconnect and the last-error code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "conn.h"
#include "address.h"
#include "channel.h"
#include "comm_thread.h"
#include "inner.h"
#include "request.h"
#include "result_sets.h"
#include "protocol.h"
#include "state.h"

namespace {

enum { wait_ms = 10000 };

// The words of a connect's failure cause.
const char *cause_words(int cause) {
  switch (cause) {
    case connect_bad_address: return "not a valid address";
    case connect_name_not_found: return "host name not found";
    case connect_refused: return "connection refused";
    case connect_unreachable: return "host unreachable";
    case connect_failed: return "the connection failed";
    case connect_handshake_refused: return "the server refused the handshake (too many clients)";
    case connect_version_refused: return "the server refused this client's version";
    case connect_no_answer: return "the server accepted but did not answer the handshake";
    case connect_notify_failed: return "the notify connection failed";
    default: return "no answer in time";
  }
}

// Describes a failed connect to address (the caller's text, null allowed);
// timed_out when the thread was still trying at the end of the wait.
void describe_connect_failure(talvor_conn &c, const char *address, bool names_fit, bool timed_out, int waited_ms) {
  const char *shown = c.link.server_name[0] ? c.link.server_name : (address ? address : "(no address)");
  if (!address) {
    set_message(c, "connect: no address given");
    return;
  }
  if (!names_fit) {
    set_message(c, "connect to %.200s: the address is too long", address);
    return;
  }
  int attempts = 0;
  char detail[160];
  int cause = link_connect_outcome(c.link, &attempts, detail, sizeof detail);
  char tries[96] = "";
  if (timed_out && attempts > 0)
    snprintf(tries, sizeof tries, " (%d attempt%s; still trying when the wait of %d ms ended)", attempts,
             attempts == 1 ? "" : "s", waited_ms);
  else if (attempts > 1)
    snprintf(tries, sizeof tries, " (%d attempts)", attempts);
  if (cause == connect_abandoned || cause == connect_ok) {
    set_message(c, "connect to %s: timed out after %d ms%s", shown, waited_ms, tries);
  } else if (cause == connect_failed && detail[0]) {
    set_message(c, "connect to %s: %s%s", shown, detail, tries);
  } else if (cause == connect_notify_failed) {
    set_message(c, "connect to %s: the notify connection to %s failed%s%s", shown, c.link.notify_name,
                detail[0] ? ": " : "", detail);
  } else {
    set_message(c, "connect to %s: %s%s", shown, cause_words(cause), tries);
  }
}

}  // namespace

void describe_connect_progress(talvor_conn &c, char *out, size_t size) {
  int attempts = 0;
  int cause = link_connect_outcome(c.link, &attempts, nullptr, 0);
  if (cause == connect_refused)
    snprintf(out, size, "connect to %s: %s (attempt %d; still trying)", c.link.server_name, cause_words(cause),
             attempts);
  else
    snprintf(out, size, "connect to %s: connecting", c.link.server_name);
}

int TalvorInnerConnect(char *address) {
  talvor_conn &c = cur();
  comm_link &link = c.link;
  c.error = talvor_ok;
  link.server_name[0] = '\0';
  link.notify_name[0] = '\0';
  if (&link == &default_link()) client_is_local = 1;

  if (*link.active_connection == 1) TalvorInnerDisconnect();
  forget_reply();  // whatever was left unread belongs to the old channel

  bool started = false;
  bool fits = true;
  if (address) {
    char *copy = strdup(address);
    if (!copy) {
      fputs("Error: Cannot allocate memory for the server name.\n", stderr);
    } else {
      fits = make_connection_names(copy, link.server_name, link.notify_name);
      free(copy);
      // An address whose names would be cut is refused before anything
      // starts.
      if (fits) {
        if (!start_communications(*link.ch))
          fputs("Error: Communications failure.\n", stderr);
        else if (create_server_task(link) != 0)
          stop_communications(*link.ch);
        else
          started = true;
      }
    }
  }
  // Nothing started, or the thread gave up, or it is still trying after the
  // whole wait: the connect has failed.
  int wait = c.connect_timeout_ms > 0 ? c.connect_timeout_ms : wait_ms;
  c.connecting = 1;
  int outcome = started ? wait_for_thread_start(link, wait) : com_start_failed;
  c.connecting = 0;
  if (outcome != com_start_serving) {
    // The caller's ends of a channel no thread serves are closed now, not
    // at the next connect; the thread closes its own.
    if (started) stop_communications(*link.ch);
    c.error = talvor_err_no_thread;
    describe_connect_failure(c, address, fits, outcome == com_start_timed_out, wait);
    return 0;
  }
  note_new_connection();
  return 1;
}

void TalvorInnerDisconnect() {
  talvor_conn &c = cur();
  comm_link &link = c.link;
  if (*link.active_com <= 0) {
    c.error = talvor_err_not_running;
    return;
  }
  c.error = talvor_ok;
  // Straight to the channel: the disconnect never waits for the rest of a
  // reply an operation left unread (the thread ends with it anyway).
  channel_begin_request(*link.ch, command_disconnect, 0);
  channel_end_request(*link.ch);
  if (!wait_for_threads_to_end(link, wait_ms)) c.error = talvor_err_thread_still_running;
  stop_communications(*link.ch);
  forget_reply();
  *link.active_connection = 0;
}

int TalvorInnerError() { return cur().error; }
