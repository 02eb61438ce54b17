// Frames on a socket_t: headers and blocks as framing.h lays them out,
// moved over the command connection. These functions only move bytes.
#ifndef TALVOR_COMM_WIRE_H
#define TALVOR_COMM_WIRE_H

#include <stddef.h>

#include "framing.h"
#include "talvor/export.h"

class socket_t;

// ---- socket operations ----

// Queues a command header on sock. Returns buffered_write's result.
TALVOR_EXPORT int write_command_to_net(socket_t *sock, int command, int count);
// Reads one 26-byte header. Returns 1 with code and count stored, or 0 when
// the read failed (code and count are then 0: nothing stale is decoded) or
// the header holds no numbers (stored as decoded, 0 where no number was).
TALVOR_EXPORT int read_command_from_net(socket_t *sock, int *command, int *count);
// Queues one block: "%10d" of len (raised to 1 when 0 or less), then len
// bytes of data. Returns buffered_write's result, 0 when out of memory.
TALVOR_EXPORT int s_write(socket_t *sock, char *data, int len);

// Reads one block into a new buffer of exactly its length (caller frees).
// On wire_ok *data is non-null (also for length 0); otherwise null, *len 0.
int s_read_block(socket_t *sock, char **data, int *len);
// The room a block's payload buffer of room bytes grows to while its n
// bytes arrive: 64 KB first, then twice as much, never beyond n. A reader
// that grows by it holds memory for the bytes a peer sent, not for the
// length it announced.
size_t payload_room_after(size_t room, size_t n);
// Reads one length field. 1 with *len set, 0 when the read failed or the
// length is impossible (a broken stream).
int wire_read_length(socket_t *sock, int *len);
// Reads and drops n bytes so the stream stays in step. 1 when all arrived.
int wire_discard(socket_t *sock, long long n);

#endif
