// Requests and replies of one command connection, as whole units.
//
// A request is read completely (header and every block) before it is
// handled, within limits that bound what one request may make the server
// allocate. A reply leaves from where its blocks lie, never copied into a
// queue, within one deadline for the whole of it.
#ifndef TALVOR_SERVER_FRAMES_H
#define TALVOR_SERVER_FRAMES_H

#include <stddef.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class socket_t;

struct request {
  int code = 0;
  int announced = 0;                // block count of the header (-1: a list)
  std::vector<std::string> blocks;  // raw payloads, the END_OF_LIST marker left out
  bool ended_by_marker = false;     // the marker closed the blocks
};

struct request_limits {
  size_t max_blocks = 10000;               // blocks in one request
  size_t max_bytes = 64u * 1024u * 1024u;  // payload bytes in one request
  // A request beyond the limits is read to its end and dropped
  // (read_over_limit), so the session can answer and go on; otherwise the
  // stream is given up (read_broken).
  bool drop_beyond = false;
};

enum read_status {
  read_ok = 1,
  read_timeout = 0,    // the request did not arrive whole in time
  read_broken = -1,    // connection failed, or the request broke a limit: stop
  read_over_limit = 2  // the request was beyond the limits: read, dropped, nothing kept
};

typedef std::chrono::steady_clock server_clock;

// When a request must arrive, and what else is due while waiting for it.
struct read_timing {
  // The whole request, header and blocks, must have arrived by then.
  server_clock::time_point deadline = server_clock::time_point::max();
  // At most this long without a byte arriving; -1: no limit.
  long idle_ms = -1;
  // Work of the waiting side (ending old transactions), run when a wait
  // reaches due; it returns when it is due next (time_point::max(): never).
  std::function<server_clock::time_point()> housekeeping;
  server_clock::time_point due = server_clock::time_point::max();
};

// Reads one request within timing (which keeps the housekeeping's next due
// time). A garbled header (no numbers) is broken. The blocks of a count of
// 0 or more end early at a marker block, like any list.
int read_request(socket_t *sock, const request_limits &limits, read_timing &timing, request *out);
// The same with the whole request due within timeout seconds (-1: no limit).
int read_request(socket_t *sock, const request_limits &limits, time_t timeout, request *out);

struct reply {
  int code = 8;
  std::vector<std::string> blocks;  // texts; each travels with its NUL
  // The request is not carried out; the last block is the reason. (A
  // number reply may refuse too: 43 with -1, then the reason.)
  bool refused = false;
};

// Queues and flushes a reply. 1 when the socket reports no error.
int send_reply(socket_t *sock, const reply &r);

enum send_status {
  sent_whole = 1,
  send_late = 0,    // the reply was not taken in whole within its deadline
  send_broken = -1  // the connection failed
};
// Writes a reply straight from its blocks. The whole reply must be taken
// in by the deadline (time_point::max(): no limit), however the peer reads
// it, so a peer that takes in a trickle cannot stretch it. While waiting,
// timing's housekeeping runs whenever it comes due (timing may be null).
int send_reply(socket_t *sock, const reply &r, server_clock::time_point deadline, read_timing *timing);
// The bytes a reply takes on the wire.
size_t reply_bytes(const reply &r);

// The text of a block: its bytes up to the first NUL.
std::string block_text(const std::string &block);
// A block holding a decimal integer as "%d" prints it (an optional sign,
// digits, the NUL). 1 with *value set; 0 for anything else.
int block_int(const std::string &block, long long *value);

#endif
