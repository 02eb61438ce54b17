// The request/reply pattern every operation shares: checks, sending a
// command of text blocks on the channel, and reading the reply.
//
// Everything acts on the current connection (conn.h). Each helper that can
// fail leaves its code in the connection's error and returns 0 (or null);
// the operation then ends with its failure result.
#ifndef TALVOR_CORE_REQUEST_H
#define TALVOR_CORE_REQUEST_H

#include <string.h>

#include <initializer_list>

#include "conn.h"
#include "protocol.h"
#include "state.h"
#include "framing.h"

// Level check: 1 when the user level >= needed, else code 15 and 0.
int require_level(int needed);
// Handle check: the entry of handle, or null with code 12 (outside 0..1023)
// or 11 (empty slot).
ResultSetEntry *require_entry(int handle);
// Live-connection check, made after the operation's own checks: 1 when a
// communications thread serves the channel, else code 18 and 0.
int require_connection();

// One block of a request: a text (null travels as the empty text) or a
// number, sent as "%d".
class request_block {
 public:
  // Implicit, so that a request lists its blocks as {id, "text", 0}.
  request_block(const char *text) : text_(text ? text : "") {}
  request_block(int number) : text_(nullptr) { digits_[format_int(digits_, number)] = '\0'; }
  const char *text() const { return text_ ? text_ : digits_; }

 private:
  const char *text_;  // null: the number in digits_
  char digits_[12];
};

// Texts that follow an open list's own blocks: count texts of an array, or,
// with array null, count texts laid one after another from packed (each
// starts after the previous one's NUL).
struct more_texts {
  const char *const *array;
  const char *packed;
  int count;
};

// Sends a request whole, written to the pipe in one piece under one lock:
// its code, the count of its blocks and the blocks. What is left of the last
// reply is drained first.
void send_request(int command, std::initializer_list<request_block> blocks);
// Sends an open list whole (count -1): its blocks, then those of more, then
// the END_OF_LIST marker, which this call appends.
void send_open_request(int command, std::initializer_list<request_block> blocks,
                       more_texts more = more_texts{nullptr, nullptr, 0});

// Reads the reply header. 1 when the code is expected1 or expected2 (pass -1
// for none); else code 7 and 0. *code and *count receive the header when
// not null, whatever the outcome.
int read_reply(int expected1, int expected2 = -1, int *code = nullptr, int *count = nullptr);
// 1 when the last read_reply got a reply header, 0 when none came (the
// connection broke): a failure even where a refusing reply is not one.
int reply_arrived();
// Reads one block as a new malloc'ed buffer of its length, or null (missing:
// length 0 or less, no memory, or a block the reply did not announce, which
// is never waited for). Sets no code. Blocks an operation leaves unread are
// drained before the next command.
char *read_block(int *len = nullptr);
// Forgets the unread rest of the last reply: its channel is gone.
void forget_reply();
// At the end of a call: when its last reply was a refusal, reads the rest
// of it, keeping the server's reason (the refusal's last block).
void finish_reply();
// Takes the reply being read for a refusal although its code was the one
// expected (a number reply of -1): its last block is kept as the reason.
void keep_reason();
// Reads one numeric block (atoi). 1 with *value set, or 0 with code 6.
int read_number(int *value);
// Reads one block and drops it. 1 when it was there.
int skip_block();
// Reads one block as a NUL-terminated text: a new malloc'ed copy that always
// ends in NUL, never reading past the block. Null when missing (no code set).
char *read_text_block();
// The follow-up command 58 after a change; its reply must be 8 (else code 7).
void send_follow_up(int application_id);

// Reads a decimal number as atoi does (blanks, a sign, digits; 0 when none),
// saturating at the int range instead of wrapping, as a 32-bit atoi does.
int read_int(const char *text);

// 1 when text, sent as a block with its NUL, would be the END_OF_LIST marker
// (which ends an open list wherever it stands). 0 for null.
inline int text_is_end_of_list(const char *text) { return text && is_end_of_list(text, (int)strlen(text) + 1); }

// Unsendable-text check, made after the live-connection check: 1 when no
// text of the list is the END_OF_LIST marker, else code 19 and 0. Every peer
// takes that block for the end of a request wherever it stands, so the
// blocks after it would be read as a command of their own.
inline int require_sendable(std::initializer_list<const char *> texts) {
  for (const char *text : texts) {
    if (text_is_end_of_list(text)) {
      cur().error = talvor_err_unsendable_text;
      return 0;
    }
  }
  return 1;
}
// A new malloc'ed empty text.
char *empty_text();

#endif
