// The framing rules, pure: fields, lengths, the marker, the block-list
// cursor and the channel header.
#include "framing.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

const char END_OF_LIST[end_of_list_size] = "0?432984_|_END_OF_LIST";

namespace {

const int code_field_size = command_count_offset - command_code_offset;   // 6
const int count_field_size = command_header_size - command_count_offset;  // 10

// atoi over at most n bytes, stopping at a NUL: leading white space, an
// optional sign, digits. Saturates instead of overflowing.
int parse_int(const char *p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) {
    negative = p[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<int>(value);
}

// 1 when the field starts (after blanks and a sign) with a digit: the text
// atoi would read a number from.
int has_number(const char *p, int n) {
  int i = 0;
  while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
  if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
  return i < n && p[i] >= '0' && p[i] <= '9';
}

}  // namespace

// ---- pure encoders and decoders ----

namespace {
// The digits of |value|, least significant first; returns their count.
int digits_reversed(char out[10], int value) {
  unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  int n = 0;
  do {
    out[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return n;
}
}  // namespace

int format_int(char out[11], int value) {
  char digits[10];
  int n = digits_reversed(digits, value);
  int len = 0;
  if (value < 0) out[len++] = '-';
  while (n > 0) out[len++] = digits[--n];
  return len;
}

int format_fixed_int(char *out, int width, int value, int zero_fill) {
  char digits[10];
  int n = digits_reversed(digits, value);
  int sign = value < 0 ? 1 : 0;
  if (n + sign > width) return 0;
  int pad = width - n - sign;
  char *p = out;
  if (zero_fill) {
    if (sign) *p++ = '-';
    memset(p, '0', static_cast<size_t>(pad));
  } else {
    memset(p, ' ', static_cast<size_t>(pad));
    if (sign) p[pad] = '-';
    p += sign;
  }
  p += pad;
  while (n > 0) *p++ = digits[--n];
  return 1;
}

namespace {
// Writes "%d" of value into a field of field_size bytes that already holds
// zeros. The field keeps its NUL: a value too long for it is cut rather than
// spilling into the next field.
void put_number(char *field, int field_size, int value) {
  char text[16];
  int len = format_int(text, value);
  if (len > field_size - 1) len = field_size - 1;
  memcpy(field, text, static_cast<size_t>(len));
}
}  // namespace

void encode_command_header(char out[command_header_size], int command, int count) {
  memset(out, 0, command_header_size);
  put_number(out + command_code_offset, code_field_size, command);
  put_number(out + command_count_offset, count_field_size, count);
}

int decode_command_header(const char in[command_header_size], int *command, int *count) {
  if (command != nullptr) *command = parse_int(in + command_code_offset, code_field_size);
  if (count != nullptr) *count = parse_int(in + command_count_offset, count_field_size);
  return has_number(in + command_code_offset, code_field_size) &&
         has_number(in + command_count_offset, count_field_size);
}

void encode_block_length(char out[block_length_field_size], int len) {
  if (format_fixed_int(out, block_length_field_size, len, 0)) return;
  // Only INT_MIN is wider than the field: its first ten characters.
  char text[32];
  snprintf(text, sizeof(text), "%10d", len);
  memcpy(out, text, block_length_field_size);
}

int decode_block_length(const char in[block_length_field_size], int *len) {
  int value = parse_int(in, block_length_field_size);
  if (value < 0 || value > max_block_length) {
    *len = 0;
    return 0;
  }
  *len = value;
  return 1;
}

int is_end_of_list(const char *data, int len) {
  if (data == nullptr || len < end_of_list_size) return 0;
  return memcmp(data, END_OF_LIST, end_of_list_size) == 0;
}

size_t block_frame_size(int len) { return static_cast<size_t>(len > 0 ? len : 1) + block_length_field_size; }

size_t encode_block(char *out, const char *data, int len) {
  // An empty block still travels as one byte; it is a NUL, so an empty
  // buffer is never read past its end.
  bool empty = len <= 0;
  if (empty) len = 1;
  encode_block_length(out, len);
  if (empty || data == nullptr)
    memset(out + block_length_field_size, 0, static_cast<size_t>(len));
  else
    memcpy(out + block_length_field_size, data, static_cast<size_t>(len));
  return static_cast<size_t>(len) + block_length_field_size;
}

int block_list::next(const char *first, int len) {
  if (is_end_of_list(first, len)) {
    left_ = 0;
    return 1;
  }
  if (left_ > 0) --left_;
  return 0;
}

#ifdef _WIN32

void encode_channel_header(char out[channel_header_size + 1], int sockref, int command, int count) {
  encode_command_header(out, command, count);
  // The socket field takes the bytes the wire's header leaves reserved.
  snprintf(out, channel_socket_field_size, "%d", sockref);
  out[channel_header_size] = '\0';
}

#else

void encode_channel_header(char out[channel_header_size + 1], int sockref, int command, int count) {
  const int values[3] = {sockref, command, count};
  for (int i = 0; i < 3; ++i) {
    char *line = out + i * channel_line_size;
    if (!format_fixed_int(line, channel_line_size - 1, values[i], 1)) {
      // Only INT_MIN is wider than a line; printf's text, cut to the header.
      snprintf(out, channel_header_size + 1, "%010d\n%010d\n%010d\n", sockref, command, count);
      return;
    }
    line[channel_line_size - 1] = '\n';
  }
  out[channel_header_size] = '\0';
}

#endif
