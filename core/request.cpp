// The request/reply pattern shared by every operation.
#include "request.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "channel.h"
#include "comm_thread.h"
#include "framing.h"

int require_level(int needed) {
  if (global_user_level >= needed) return 1;
  global_error = talvor_err_user_level;
  return 0;
}

ResultSetEntry *require_entry(int handle) {
  if (handle < 0 || handle >= result_set_slots) {
    global_error = talvor_err_bad_handle;
    return nullptr;
  }
  if (!ResultSet[handle]) {
    global_error = talvor_err_empty_slot;
    return nullptr;
  }
  return ResultSet[handle];
}

int require_connection() {
  if (connection_serving()) return 1;
  global_error = talvor_err_not_connected;
  return 0;
}

// What is left of the reply being read. An operation reads only the blocks
// it needs; the rest is drained before the next command so the reply pipe
// stays in step, and a block the reply did not announce is missing instead
// of a wait for bytes that never come.
namespace {
block_list reply_left;
int last_reply_arrived = 0;

void drain_reply() {
  while (reply_left.more()) {
    char *data = nullptr;
    int len = 0;
    if (channel_receive_block(&data, &len) == wire_broken) {
      reply_left.stop();
      return;
    }
    reply_left.next(data, len);
    free(data);
  }
}
}  // namespace

void forget_reply() { reply_left.stop(); }

int reply_arrived() { return last_reply_arrived; }

void send_request(int command, std::initializer_list<request_block> blocks) {
  drain_reply();
  channel_begin_request(command, (int)blocks.size());
  for (const request_block &block : blocks) channel_add_block(block.text());
  channel_end_request();
}

void send_open_request(int command, std::initializer_list<request_block> blocks, more_texts more) {
  drain_reply();
  channel_begin_request(command, block_list::open);
  for (const request_block &block : blocks) channel_add_block(block.text());
  const char *packed = more.packed;
  for (int i = 0; i < more.count; ++i) {
    if (more.array) {
      channel_add_block(more.array[i]);
    } else {
      channel_add_block(packed);
      packed += strlen(packed) + 1;
    }
  }
  channel_add_block(END_OF_LIST);
  channel_end_request();
}

int read_reply(int expected1, int expected2, int *code, int *count) {
  int c = 0, n = 0;
  drain_reply();
  last_reply_arrived = channel_receive_header(&c, &n) == 0;
  if (last_reply_arrived) reply_left = block_list(n);
  if (code) *code = c;
  if (count) *count = n;
  if (c == expected1 || (expected2 != -1 && c == expected2)) return 1;
  global_error = talvor_err_unexpected_reply;
  return 0;
}

char *read_block(int *len) {
  if (len) *len = 0;
  if (!reply_left.more()) return nullptr;
  char *data = nullptr;
  int n = 0;
  int status = channel_receive_block(&data, &n);
  if (status == wire_broken) {
    reply_left.stop();
    return nullptr;
  }
  reply_left.next(data, n);
  if (len) *len = n;
  return data;
}

int read_number(int *value) {
  char *text = read_text_block();
  if (!text) {
    global_error = talvor_err_missing_block;
    return 0;
  }
  *value = read_int(text);
  free(text);
  return 1;
}

int skip_block() {
  char *data = read_block();
  if (!data) return 0;
  free(data);
  return 1;
}

char *read_text_block() {
  int len = 0;
  char *data = read_block(&len);
  if (!data) return nullptr;
  if (data[len - 1] == '\0') return data;
  char *text = (char *)realloc(data, (size_t)len + 1);
  if (!text) {
    free(data);
    return nullptr;
  }
  text[len] = '\0';
  return text;
}

void send_follow_up(int application_id) {
  send_request(command_follow_up, {application_id});
  read_reply(reply_ok);
}

int read_int(const char *text) {
  long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

char *empty_text() { return (char *)calloc(1, 1); }
