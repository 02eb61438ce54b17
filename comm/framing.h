// The framing rules, pure: the fields of a command header and of a block's
// length, their bounds, the END_OF_LIST marker, the channel header of the
// pipes, and the one rule for where a block list ends. No socket, no
// stream, no I/O: readers and writers of every kind walk their bytes with
// these, and tests and fuzzers drive them with byte fixtures.
//
// The block-list rule. A list announces its length in the header's count:
// N >= 0 blocks, or -1 (any negative count) for an open list that runs
// until its END_OF_LIST marker. The marker ends a list wherever it stands:
// in an open list it is the last block; in a counted list it is the last
// block read too, even when the count promised more. Every peer has always
// read lists so (a sender therefore never puts the marker text inside a
// list, see require_sendable in the core), and a reader that stopped
// elsewhere would take the blocks after it for a command of their own. The
// marker is any block of at least 23 bytes whose first 23 are the marker
// text with its NUL; a longer block that starts with it is the marker too.
#ifndef TALVOR_COMM_FRAMING_H
#define TALVOR_COMM_FRAMING_H

#include <stddef.h>

enum {
  command_header_size = 26,
  command_code_offset = 10,
  command_count_offset = 16,
  block_length_field_size = 10,
  end_of_list_size = 23,  // the marker text with its NUL
};

// Largest block length accepted from a peer. Anything longer (or negative)
// means the stream is broken; it is never taken as an allocation size.
enum { max_block_length = 256 * 1024 * 1024 };

// "0?432984_|_END_OF_LIST" followed by its NUL.
extern const char END_OF_LIST[end_of_list_size];

// Decimal text without printf, for the fields written on every round trip.
// format_int writes "%d" of value (at most 11 characters, no NUL) and
// returns its length. format_fixed_int writes exactly width characters as
// "%0*d" (zero_fill) or "%*d" would and returns 1; it returns 0 and writes
// nothing when the value needs more than width characters.
int format_int(char out[11], int value);
int format_fixed_int(char *out, int width, int value, int zero_fill);
// Fills out with a header: zero bytes, "%d" of command at offset 10, "%d" of
// count at offset 16. The code must fit 5 characters, the count 9.
void encode_command_header(char out[command_header_size], int command, int count);
// Reads the code and count of a header as atoi would, each stopping at its
// NUL or at the end of its field. Text without a number decodes as 0.
// Returns 1 when both fields hold a number, 0 when either does not (a
// garbled header).
int decode_command_header(const char in[command_header_size], int *command, int *count);
// Writes the "%10d" length field (exactly 10 bytes, no NUL).
void encode_block_length(char out[block_length_field_size], int len);
// Size of the frame encode_block writes for a block of len bytes.
size_t block_frame_size(int len);
// Writes one block's frame as s_write queues it: the "%10d" length field
// (len raised to 1 when 0 or less) and the payload (a NUL for such a block,
// or for null data). out must hold block_frame_size(len) bytes; returns
// that size.
size_t encode_block(char *out, const char *data, int len);
// Reads a length field as atoi would. Returns 1 when the value lies in
// 0..max_block_length, 0 when it is negative or too large (a broken stream).
int decode_block_length(const char in[block_length_field_size], int *len);
// 1 when a block of len bytes is the END_OF_LIST marker (at least 23 bytes
// whose first 23 equal the marker), else 0. data needs only its first
// min(len, 23) bytes.
int is_end_of_list(const char *data, int len);

// Outcome of a block read (from a socket or a pipe), for callers that must
// tell the cases apart.
enum wire_status {
  wire_ok = 1,         // block read
  wire_no_memory = 0,  // payload could not be allocated; it was read and dropped
  wire_broken = -1     // read failed or the length is impossible: stop using the stream
};

// A cursor over one block list, holding the rule above. A reader starts it
// with the header's count, asks more() before each block and tells next()
// each block it read; a writer does the same with the blocks it sends.
class block_list {
 public:
  enum { open = -1 };
  explicit block_list(int count = 0) : left_(count < 0 ? open : count) {}
  // 1 while another block belongs to the list.
  int more() const { return left_ != 0; }
  // 1 while an open list has not shown its marker.
  int is_open() const { return left_ == open; }
  // Notes one block of len bytes, of which first holds at least the first
  // min(len, 23). Returns 1 when it was the marker (the list has ended).
  int next(const char *first, int len);
  // Ends the list early: the stream broke, or the rest is forgotten.
  void stop() { left_ = 0; }

 private:
  int left_;  // blocks still due, or open
};

// The channel header on the pipes: three lines of "%010d\n" (socket field,
// code, count), or on Windows one 26-byte record laid out as the command
// header with the socket field as text at offset 0.
#ifdef _WIN32
enum { channel_header_size = 26, channel_socket_field_size = 10, channel_length_field_size = 10 };
#else
enum { channel_line_size = 11, channel_header_size = 33, channel_length_field_size = 10 };
#endif
// A header, exactly channel_header_size bytes plus a NUL.
void encode_channel_header(char out[channel_header_size + 1], int sockref, int command, int count);

#endif
