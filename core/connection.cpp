// Connect, disconnect and the last-error code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

}  // namespace

int TalvorInnerConnect(char *address) {
  global_error = talvor_ok;
  server_name[0] = '\0';
  notify_server_name[0] = '\0';
  client_is_local = 1;

  if (global_active_connection == 1) TalvorInnerDisconnect();
  forget_reply();  // whatever was left unread belongs to the old channel

  bool started = false;
  if (address) {
    char *copy = strdup(address);
    if (!copy) {
      fputs("Error: Cannot allocate memory for the server name.\n", stderr);
    } else {
      int fits = make_connection_names(copy, server_name, notify_server_name);
      free(copy);
      // An address whose names would be cut is refused before anything
      // starts.
      if (fits) {
        if (!start_communications())
          fputs("Error: Communications failure.\n", stderr);
        else if (create_server_task() != 0)
          stop_communications();
        else
          started = true;
      }
    }
  }
  // Nothing started, or the thread gave up, or it is still trying after the
  // whole wait: the connect has failed.
  if (!started || wait_for_thread_start(wait_ms) != com_start_serving) {
    // The caller's ends of a channel no thread serves are closed now, not
    // at the next connect; the thread closes its own.
    if (started) stop_communications();
    global_error = talvor_err_no_thread;
    return 0;
  }
  note_new_connection();
  return 1;
}

void TalvorInnerDisconnect() {
  if (active_com <= 0) {
    global_error = talvor_err_not_running;
    return;
  }
  global_error = talvor_ok;
  // Straight to the channel: the disconnect never waits for the rest of a
  // reply an operation left unread (the thread ends with it anyway).
  channel_begin_request(command_disconnect, 0);
  channel_end_request();
  if (!wait_for_threads_to_end(wait_ms)) global_error = talvor_err_thread_still_running;
  stop_communications();
  forget_reply();
  global_active_connection = 0;
}

int TalvorInnerError() { return global_error; }
