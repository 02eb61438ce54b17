// Moving frames over a socket_t; their layout is framing.cpp's.
#include "wire.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sockio.h"

// ---- socket operations ----

// Reads and drops n bytes so the stream stays in step. 1 when all arrived.
int wire_discard(socket_t *sock, long long n) {
  char scratch[4096];
  while (n > 0) {
    size_t chunk = n > static_cast<long long>(sizeof(scratch)) ? sizeof(scratch) : static_cast<size_t>(n);
    if (!sock->read(scratch, chunk)) return 0;
    n -= static_cast<long long>(chunk);
  }
  return 1;
}

// Reads one length field. 1 with *len set, 0 when the read failed or the
// length is impossible (a broken stream).
int wire_read_length(socket_t *sock, int *len) {
  char field[block_length_field_size];
  memset(field, 0, sizeof(field));
  *len = 0;
  if (!sock->read(field, sizeof(field))) return 0;
  return decode_block_length(field, len);
}

int write_command_to_net(socket_t *sock, int command, int count) {
  char header[command_header_size];
  encode_command_header(header, command, count);
  return static_cast<int>(sock->buffered_write(header, sizeof(header)));
}

int read_command_from_net(socket_t *sock, int *command, int *count) {
  char header[command_header_size];
  memset(header, 0, sizeof(header));
  if (!sock->read(header, sizeof(header))) {
    // Decode nothing from a header that did not arrive whole.
    if (command != nullptr) *command = 0;
    if (count != nullptr) *count = 0;
    return 0;
  }
  // A header without numbers means the peer is not speaking the protocol.
  return decode_command_header(header, command, count);
}

int s_write(socket_t *sock, char *data, int len) {
  size_t total = block_frame_size(len);
  // Small frames, nearly all of them, are built on the stack: no heap
  // allocation per block.
  char small[1024];
  char *frame = total <= sizeof(small) ? small : static_cast<char *>(malloc(total));
  if (frame == nullptr) return 0;
  encode_block(frame, data, len);
  long queued = sock->buffered_write(frame, total);
  if (frame != small) free(frame);
  return static_cast<int>(queued);
}

size_t payload_room_after(size_t room, size_t n) {
  size_t next = room == 0 ? static_cast<size_t>(64 * 1024) : room * 2;
  return next < n ? next : n;
}

namespace {
// Reads a payload of n bytes into a new buffer that grows with the bytes
// that arrive. A wire_status; on wire_ok *out is set (caller frees), and it
// holds at least one byte.
int read_payload(socket_t *sock, size_t n, char **out) {
  *out = nullptr;
  size_t room = payload_room_after(0, n);
  char *buf = static_cast<char *>(malloc(room > 0 ? room : 1));
  if (buf == nullptr) return wire_discard(sock, static_cast<long long>(n)) ? wire_no_memory : wire_broken;
  size_t have = 0;
  while (have < n) {
    if (have == room) {
      // Full, and the peer has sent every byte so far: more room.
      room = payload_room_after(room, n);
      char *grown = static_cast<char *>(realloc(buf, room));
      if (grown == nullptr) {
        free(buf);
        return wire_discard(sock, static_cast<long long>(n - have)) ? wire_no_memory : wire_broken;
      }
      buf = grown;
    }
    if (!sock->read(buf + have, room - have)) {
      free(buf);
      return wire_broken;
    }
    have = room;
  }
  *out = buf;
  return wire_ok;
}
}  // namespace

int s_read_block(socket_t *sock, char **data, int *len) {
  *data = nullptr;
  *len = 0;
  int n;
  if (!wire_read_length(sock, &n)) return wire_broken;
  char *buf = nullptr;
  int status = read_payload(sock, static_cast<size_t>(n), &buf);
  if (status != wire_ok) return status;
  // A block of length 0 still gets a real buffer, of one byte.
  if (n == 0) buf[0] = static_cast<char>(0xFF);
  *data = buf;
  *len = n;
  return wire_ok;
}
