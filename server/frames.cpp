// Reading whole requests and writing whole replies over socket_t.
#include "frames.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <chrono>

#include "wire.h"
#include "sockio.h"

namespace {

// A block's bytes are taken in pieces of at most this many.
const size_t block_piece = 64 * 1024;

// Where a request's bytes come from, and the limits on waiting for them.
// Each wait is for whatever comes next, never for the whole rest, so a peer
// that trickles bytes cannot stretch the deadline either.
struct source {
  socket_t *sock;
  read_timing *timing;  // null: wait without limit
  server_clock::time_point last_byte;
};

long millis_until(server_clock::time_point t, server_clock::time_point now) {
  if (t == server_clock::time_point::max()) return -1;
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<long>(ms);
}

// Waits up to ms (-1: no limit) for bytes and reads what there is, at most
// n. The count read, 0 when none came in time, -1 when the connection failed.
long read_some(socket_t *sock, char *p, size_t n, long ms) {
  int fd = static_cast<int>(sock->MyGetActual());
  // No limit: the blocking read returns as soon as anything is there.
  if (ms < 0) return sock->read(p, 1, n, -1);
  if (fd < 0) {
    // A socket without a descriptor waits in its own way, in seconds.
    return sock->read(p, 1, n, static_cast<time_t>((ms + 999) / 1000));
  }
  pollfd pfd = {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&pfd, 1, static_cast<int>(ms));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return -1;
  if (rc == 0) return 0;
  // Readable, closed or failed: the read tells which, without waiting.
  long got = sock->read(p, 1, n, 0);
  return got == 0 ? -1 : got;
}

int take(source &src, void *buf, size_t n) {
  if (src.timing == nullptr) return src.sock->read(buf, n) ? read_ok : read_broken;
  read_timing &t = *src.timing;
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  while (got < n) {
    server_clock::time_point now = server_clock::now();
    if (t.housekeeping && t.due <= now) {
      t.due = t.housekeeping();
      continue;
    }
    server_clock::time_point until = t.deadline;
    if (t.idle_ms >= 0) {
      server_clock::time_point idle_end = src.last_byte + std::chrono::milliseconds(t.idle_ms);
      if (idle_end < until) until = idle_end;
    }
    if (until <= now) return read_timeout;
    bool for_housekeeping = t.housekeeping && t.due < until;
    long r = read_some(src.sock, p + got, n - got, millis_until(for_housekeeping ? t.due : until, now));
    if (r < 0) return read_broken;
    // Nothing came in a wait that ran to the limit.
    if (r == 0 && !for_housekeeping) return read_timeout;
    if (r > 0) {
      got += static_cast<size_t>(r);
      src.last_byte = server_clock::now();
    }
  }
  return read_ok;
}

// Reads a block of len bytes that the request's budget allows. The block
// grows piece by piece as its bytes arrive: a peer that announces megabytes
// and sends a few makes the server hold a few, not what was announced.
int read_payload(source &src, size_t len, std::string *out) {
  out->clear();
  size_t left = len;
  while (left > 0) {
    size_t piece = left < block_piece ? left : block_piece;
    size_t at = out->size();
    out->resize(at + piece);
    int rc = take(src, &(*out)[at], piece);
    if (rc != read_ok) return rc;
    left -= piece;
  }
  return read_ok;
}

// Reads and drops a block of len bytes, noting it in list and whether it
// was the marker.
int skip_payload(source &src, size_t len, block_list &list, bool *marker) {
  char scrap[16 * 1024];
  *marker = false;
  if (len == 0) list.next(nullptr, 0);
  bool first = true;
  while (len > 0) {
    size_t piece = len < sizeof scrap ? len : sizeof scrap;
    int rc = take(src, scrap, piece);
    if (rc != read_ok) return rc;
    if (first) *marker = list.next(scrap, static_cast<int>(len)) == 1;
    first = false;
    len -= piece;
  }
  return read_ok;
}

int read_whole(source &src, const request_limits &limits, request *out);

}  // namespace

int read_request(socket_t *sock, const request_limits &limits, time_t timeout, request *out) {
  if (timeout < 0) {
    source src{sock, nullptr, server_clock::now()};
    return read_whole(src, limits, out);
  }
  read_timing timing;
  timing.deadline = server_clock::now() + std::chrono::seconds(timeout);
  return read_request(sock, limits, timing, out);
}

int read_request(socket_t *sock, const request_limits &limits, read_timing &timing, request *out) {
  source src{sock, &timing, server_clock::now()};
  return read_whole(src, limits, out);
}

namespace {

int read_whole(source &src, const request_limits &limits, request *out) {
  out->code = 0;
  out->announced = 0;
  out->blocks.clear();
  out->ended_by_marker = false;

  char header[command_header_size];
  memset(header, 0, sizeof(header));
  int rc = take(src, header, sizeof(header));
  if (rc != read_ok) return rc;
  // A header without numbers: the peer does not speak the protocol.
  if (!decode_command_header(header, &out->code, &out->announced)) return read_broken;

  size_t budget = limits.max_bytes;
  bool over = false;
  for (block_list list(out->announced); list.more();) {
    char field[block_length_field_size];
    rc = take(src, field, sizeof(field));
    if (rc != read_ok) return rc;
    int decoded = 0;
    if (!decode_block_length(field, &decoded)) return read_broken;
    size_t len = static_cast<size_t>(decoded);
    bool fits = !over && out->blocks.size() < limits.max_blocks && len <= budget;
    if (!fits) {
      // Beyond the limits. Only the marker may still end the request
      // (it is no block of it); anything else is dropped as it arrives, or,
      // where requests beyond the limits are not answered, ends the stream
      // before a byte of it is read.
      bool may_be_marker = len >= static_cast<size_t>(end_of_list_size) && len <= budget;
      if (!limits.drop_beyond && !may_be_marker) return read_broken;
      bool marker = false;
      rc = skip_payload(src, len, list, &marker);
      if (rc != read_ok) return rc;
      if (marker) {
        out->ended_by_marker = true;
        break;
      }
      if (!limits.drop_beyond) return read_broken;
      if (!over) {
        over = true;
        std::vector<std::string>().swap(out->blocks);  // nothing of it is kept
      }
      continue;
    }
    budget -= len;
    std::string block;
    rc = read_payload(src, len, &block);
    if (rc != read_ok) return rc;
    if (list.next(block.data(), static_cast<int>(block.size()))) {
      out->ended_by_marker = true;
      break;
    }
    out->blocks.push_back(std::move(block));
  }
  return over ? read_over_limit : read_ok;
}

}  // namespace

int send_reply(socket_t *sock, const reply &r) {
  write_command_to_net(sock, r.code, static_cast<int>(r.blocks.size()));
  for (const std::string &b : r.blocks) {
    // c_str() carries the NUL that ends the text on the wire.
    s_write(sock, const_cast<char *>(b.c_str()), static_cast<int>(b.size() + 1));
  }
  sock->buffered_flush();
  return sock->is_ok();
}

size_t reply_bytes(const reply &r) {
  size_t n = command_header_size;
  for (const std::string &b : r.blocks) n += block_length_field_size + b.size() + 1;
  return n;
}

namespace {

// Waits until fd can take more bytes, the deadline passes or the
// housekeeping comes due (which it then runs). 1: writable (or failed,
// which the write tells), 0: the deadline passed, -1: poll failed.
int wait_writable(int fd, server_clock::time_point deadline, read_timing *timing) {
  for (;;) {
    server_clock::time_point now = server_clock::now();
    if (timing != nullptr && timing->housekeeping && timing->due <= now) {
      timing->due = timing->housekeeping();
      continue;
    }
    if (deadline <= now) return 0;
    bool for_housekeeping = timing != nullptr && timing->housekeeping && timing->due < deadline;
    long ms = millis_until(for_housekeeping ? timing->due : deadline, now);
    pollfd pfd = {fd, POLLOUT, 0};
    int rc = poll(&pfd, 1, static_cast<int>(ms));
    if (rc < 0 && errno != EINTR) return -1;
    if (rc > 0) return 1;
  }
}

}  // namespace

int send_reply(socket_t *sock, const reply &r, server_clock::time_point deadline, read_timing *timing) {
  int fd = static_cast<int>(sock->MyGetActual());
  if (fd < 0) return send_reply(sock, r) ? sent_whole : send_broken;

  // The header and each block's length field are made here; the payloads
  // go from the reply's own strings (c_str() carries the NUL that ends the
  // text on the wire).
  char header[command_header_size];
  encode_command_header(header, r.code, static_cast<int>(r.blocks.size()));
  std::vector<char> fields(r.blocks.size() * block_length_field_size);
  std::vector<iovec> pieces;
  pieces.reserve(1 + 2 * r.blocks.size());
  pieces.push_back({header, sizeof header});
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const std::string &b = r.blocks[i];
    char *field = &fields[i * block_length_field_size];
    encode_block_length(field, static_cast<int>(b.size() + 1));
    pieces.push_back({field, block_length_field_size});
    pieces.push_back({const_cast<char *>(b.c_str()), b.size() + 1});
  }

  size_t first = 0;
  while (first < pieces.size()) {
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &pieces[first];
    size_t count = pieces.size() - first;
    msg.msg_iovlen = count < IOV_MAX ? count : IOV_MAX;
    ssize_t put = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return send_broken;
      int w = wait_writable(fd, deadline, timing);
      if (w < 0) return send_broken;
      if (w == 0) return send_late;
      continue;
    }
    // Past what went out: whole pieces, then part of one.
    size_t left = static_cast<size_t>(put);
    while (first < pieces.size() && left >= pieces[first].iov_len) {
      left -= pieces[first].iov_len;
      ++first;
    }
    if (left > 0) {
      pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return sent_whole;
}

std::string block_text(const std::string &block) {
  size_t nul = block.find('\0');
  return nul == std::string::npos ? block : block.substr(0, nul);
}

int block_int(const std::string &block, long long *value) {
  std::string t = block_text(block);
  // Only the block's own NUL may follow the number.
  if (t.size() + 1 != block.size() && t.size() != block.size()) return 0;
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    negative = t[i] == '-';
    ++i;
  }
  if (i == t.size() || t.size() - i > 12) return 0;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
  }
  *value = negative ? -v : v;
  return 1;
}
