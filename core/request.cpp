// The request/reply pattern shared by every operation.
#include "request.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "channel.h"
#include "comm_thread.h"
#include "conn.h"
#include "framing.h"

// The check compares against the connection's user level, so a level 1 user asking for a level 2
// operation gets code 15 and the operation sends nothing.
int require_level(int needed) {
  talvor_conn &c = cur();
  if (c.user_level >= needed) return 1;
  c.error = talvor_err_user_level;
  return 0;
}

ResultSetEntry *require_entry(int handle) {
  talvor_conn &c = cur();
  // The range is checked before indexing, so sets is never read outside its result_set_slots
  // entries.
  if (handle < 0 || handle >= result_set_slots) {
    c.error = talvor_err_bad_handle;
    return nullptr;
  }
  if (!c.sets[handle]) {
    c.error = talvor_err_empty_slot;
    return nullptr;
  }
  return c.sets[handle];
}

int require_connection() {
  talvor_conn &c = cur();
  if (connection_serving(c.link)) return 1;
  c.error = talvor_err_not_connected;
  return 0;
}

// What is left of the reply being read is the connection's reply_left. An
// operation reads only the blocks it needs; the rest is drained before the
// next command so the reply pipe stays in step, and a block the reply did
// not announce is missing instead of a wait for bytes that never come.
namespace {
// Keeps a refusal's last block as its reason: the server gives the reason
// as the last block of a refusal.
void note_reason(talvor_conn &c, const char *data, int len) {
  // Blocks are kept only while a refusal is being read. Each later block overwrites the reason, so
  // the last block read is the one that stays.
  if (!c.reason_pending || !data || len <= 0) return;
  // One byte is left for the NUL. For example, a 500-byte block keeps at most sizeof reason - 1
  // bytes, and it stops earlier at its own first NUL.
  int n = len < (int)sizeof c.reason - 1 ? len : (int)sizeof c.reason - 1;
  lock_acquire(&c.message_lock);
  int out = 0;
  for (int i = 0; i < n && data[i]; ++i) {
    unsigned char ch = (unsigned char)data[i];
    // One line of text: controls become spaces.
    c.reason[out++] = ch < 0x20 || ch == 0x7f ? ' ' : (char)ch;
  }
  c.reason[out] = '\0';
  lock_release(&c.message_lock);
}

void drain_reply(talvor_conn &c) {
  // This reads and frees every block the reply announced but the operation left unread, so the
  // next header read belongs to the next command.
  while (c.reply_left.more()) {
    char *data = nullptr;
    int len = 0;
    if (channel_receive_block(*c.link.ch, &data, &len) == wire_broken) {
      // A broken wire stops the list, so no later read waits for bytes that will never come.
      c.reply_left.stop();
      break;
    }
    c.reply_left.next(data, len);
    note_reason(c, data, len);
    free(data);
  }
  // The flag is cleared so that blocks of the next reply are never taken as a reason.
  c.reason_pending = 0;
}
}  // namespace

void forget_reply() {
  // Nothing is read: the rest of the reply is dropped without touching the channel.
  cur().reply_left.stop();
  cur().reason_pending = 0;
}

void finish_reply() {
  talvor_conn &c = cur();
  // Only a refusal is drained here, so its last block ends up in reason before the call ends.
  if (c.reason_pending) drain_reply(c);
}

void keep_reason() { cur().reason_pending = 1; }

int reply_arrived() { return cur().last_reply_arrived; }

void send_request(int command, std::initializer_list<request_block> blocks) {
  talvor_conn &c = cur();
  channel &ch = *c.link.ch;
  // The unread rest of the last reply is drained first, so the reply read next answers this
  // command.
  drain_reply(c);
  channel_begin_request(ch, command, (int)blocks.size());
  for (const request_block &block : blocks) channel_add_block(ch, block.text());
  channel_end_request(ch);
}

void send_open_request(int command, std::initializer_list<request_block> blocks, more_texts more) {
  talvor_conn &c = cur();
  channel &ch = *c.link.ch;
  drain_reply(c);
  // block_list::open travels in place of a block count, and the END_OF_LIST sent below ends the
  // list.
  channel_begin_request(ch, command, block_list::open);
  for (const request_block &block : blocks) channel_add_block(ch, block.text());
  const char *packed = more.packed;
  for (int i = 0; i < more.count; ++i) {
    if (more.array) {
      channel_add_block(ch, more.array[i]);
    } else {
      channel_add_block(ch, packed);
      // The pointer steps past each text's NUL. For example, "ab\0cd\0" with count 2 sends "ab",
      // then "cd".
      packed += strlen(packed) + 1;
    }
  }
  channel_add_block(ch, END_OF_LIST);
  channel_end_request(ch);
}

int read_reply(int expected1, int expected2, int *code, int *count) {
  talvor_conn &c = cur();
  int got = 0, n = 0;
  drain_reply(c);
  c.last_reply_arrived = channel_receive_header(*c.link.ch, &got, &n) == 0;
  // read_block will then stop after the n blocks the header announced.
  if (c.last_reply_arrived) c.reply_left = block_list(n);
  if (code) *code = got;
  if (count) *count = n;
  if (got == expected1 || (expected2 != -1 && got == expected2)) return 1;
  c.error = talvor_err_unexpected_reply;
  // Only a header that arrived is taken as a refusal: server_code keeps its code, and its last
  // block becomes the reason.
  if (c.last_reply_arrived) {
    c.server_code = got;
    c.reason_pending = 1;
  }
  return 0;
}

char *read_block(int *len) {
  talvor_conn &c = cur();
  if (len) *len = 0;
  if (!c.reply_left.more()) return nullptr;
  char *data = nullptr;
  int n = 0;
  int status = channel_receive_block(*c.link.ch, &data, &n);
  if (status == wire_broken) {
    c.reply_left.stop();
    return nullptr;
  }
  // note_reason sees the blocks an operation reads itself too, so a refusal read directly still
  // leaves its reason.
  c.reply_left.next(data, n);
  note_reason(c, data, n);
  if (len) *len = n;
  return data;
}

int read_number(int *value) {
  char *text = read_text_block();
  if (!text) {
    cur().error = talvor_err_missing_block;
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
  // A block that already ends in NUL is returned as it is. Otherwise it grows by one byte: "42" of
  // length 2 becomes "42\0" of length 3.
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
  // The outcome is left only in the connection's error.
  read_reply(reply_ok);
}

int read_int(const char *text) {
  // strtoll reads the wider range, and the result is then clamped. "99999999999" gives INT_MAX
  // instead of a wrapped value.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

// This is one zeroed byte, so the caller can free it like any other returned text.
char *empty_text() { return (char *)calloc(1, 1); }
