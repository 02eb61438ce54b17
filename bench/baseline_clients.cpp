/*
 * Implements the two baselines and the helpers they share. Both start in open_connections, which
 * reads the address, connects the command socket, sends the hello and version handshake, then
 * connects the notify socket. bare_client writes each request straight to its socket and parses
 * the reply from a buffered reader on that socket. minimal_relay writes pipe-form requests to
 * request_pipe_; its relay thread turns each one into wire form, forwards it, turns the reply back
 * into pipe form and writes it to reply_pipe_, where round_trip reads it. A successful connect has
 * to come before round_trip, because in_ is only created there.
 */
#include "baseline_clients.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bench_protocol.h"
#include "protocol.h"
#include "wire.h"

namespace bench {

namespace {

// The pipe header is three "%010d\n" lines of 11 bytes each, 33 in all. The code is the second
// line at offset 11 and the count is the third at offset 22. pipe_form and relay always write 0 on
// the first line.
enum { pipe_header_size = 33, pipe_line_size = 11 };

// Reads one reply (wire or pipe form, by header size) from in: the code,
// or -1. The last block goes to *last in a new buffer when asked for.
int read_reply(reader &in, bool pipe_header, char **last, int *last_len) {
  int code = 0, count = 0;
  if (pipe_header) {
    if (!in.fill(pipe_header_size)) return -1;
    // atoi stops at the newline, so each line parses on its own: "0000000008\n" gives 8.
    code = atoi(in.data() + pipe_line_size);
    count = atoi(in.data() + 2 * pipe_line_size);
    in.consume(pipe_header_size);
  } else {
    if (!in.fill(command_header_size)) return -1;
    decode_command_header(in.data(), &code, &count);
    in.consume(command_header_size);
  }
  // A count of 0 reads no blocks and leaves *last and *last_len untouched.
  for (int i = 0; i < count; ++i) {
    int len = 0;
    if (!in.fill(block_length_field_size) || !decode_block_length(in.data(), &len)) return -1;
    in.consume(block_length_field_size);
    if (i == count - 1 && last) {
      // At least one byte is allocated, so a zero-length last block still gives the caller a
      // buffer to free.
      char *data = static_cast<char *>(malloc(len > 0 ? (size_t)len : 1));
      // If the copy fails, the buffer is freed and *last is left unset.
      if (!data || !in.take(data, (size_t)len)) {
        free(data);
        return -1;
      }
      *last = data;
      if (last_len) *last_len = len;
    } else {
      // Blocks before the last one, or every block when last is null, are skipped by filling and
      // consuming them.
      if (!in.fill((size_t)len)) return -1;
      in.consume((size_t)len);
    }
  }
  return code;
}

int handshake(int fd) {
  char header[command_header_size];
  // The block's length is sizeof the text, not its strlen.
  std::string hello = bench_reply(command_hello, {std::string(handshake_hello_text, sizeof handshake_hello_text)});
  std::string version =
      bench_reply(command_version, {std::string(handshake_version_text, sizeof handshake_version_text)});
  int code = 0, count = 0;
  for (const std::string *request : {&hello, &version}) {
    // Only the reply's header is read and only its code is checked; a failed send, a failed
    // receive or any code other than reply_ok ends the handshake with 0.
    if (!send_all(fd, request->data(), request->size()) || !recv_all(fd, header, sizeof header)) return 0;
    decode_command_header(header, &code, &count);
    if (code != reply_ok) return 0;
  }
  return 1;
}

// Waits for the header of the disconnect reply before returning, so the server has taken the
// command before the caller closes the socket; failures are ignored.
void say_goodbye(int fd) {
  char header[command_header_size];
  std::string bye = bench_reply(command_disconnect, {});
  if (send_all(fd, bye.data(), bye.size())) recv_all(fd, header, sizeof header);
}

// Connects the command socket (with its handshake) and the notify socket.
int open_connections(const std::string &address, int *fd, int *notify) {
  // On failure, *fd may already hold an open socket, for example when the handshake fails; the
  // callers close it through their disconnect.
  int port = 0, notify_port = 0;
  if (!parse_address(address, &port, &notify_port)) return 0;
  *fd = connect_loopback(port);
  if (*fd < 0 || !handshake(*fd)) return 0;
  *notify = connect_loopback(notify_port);
  return *notify >= 0;
}

// Setting the field to -1 makes a second close_fd on it do nothing, which lets disconnect run
// after a partial connect and again from the destructor.
void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// The loop runs while a whole length field still fits. For a wire request with code 59 and two
// blocks, the output starts with "0000000000\n0000000059\n0000000002\n" and is followed by each
// block's length and bytes.
std::string pipe_form(const std::string &wire) {
  int code = 0, count = 0;
  decode_command_header(wire.data(), &code, &count);
  char line[64];
  snprintf(line, sizeof line, "%010d\n%010d\n%010d\n", 0, code, count);
  std::string out(line);
  size_t at = command_header_size;
  while (at + block_length_field_size <= wire.size()) {
    int len = 0;
    decode_block_length(wire.data() + at, &len);
    at += block_length_field_size;
    snprintf(line, sizeof line, "%010d", len);
    out += line;
    // std::string::append copies at most up to the end of wire.
    out.append(wire, at, (size_t)len);
    at += (size_t)len;
  }
  return out;
}

// ---- bare_client ----

bare_client::~bare_client() { disconnect(); }

int bare_client::connect(const std::string &address) {
  if (!open_connections(address, &fd_, &notify_)) {
    disconnect();
    return 0;
  }
  in_.reset(new reader(fd_));
  return 1;
}

void bare_client::disconnect() {
  // The goodbye is sent only after a full connect, when both sockets are open.
  if (fd_ >= 0 && notify_ >= 0) say_goodbye(fd_);
  close_fd(&fd_);
  close_fd(&notify_);
  in_.reset();
}

int bare_client::round_trip(const std::string &request, char **last, int *last_len) {
  if (!send_all(fd_, request.data(), request.size())) return -1;
  return read_reply(*in_, false, last, last_len);
}

// ---- minimal_relay ----

minimal_relay::~minimal_relay() { disconnect(); }

// The pipes are made only after both sockets are open; O_CLOEXEC closes them across exec.
int minimal_relay::connect(const std::string &address) {
  if (!open_connections(address, &sock_, &notify_) || pipe2(request_pipe_, O_CLOEXEC) != 0 ||
      pipe2(reply_pipe_, O_CLOEXEC) != 0) {
    disconnect();
    return 0;
  }
  in_.reset(new reader(reply_pipe_[0]));
  // The thread starts last, once every descriptor it reads or writes is in place.
  thread_ = std::thread(&minimal_relay::relay, this);
  return 1;
}

void minimal_relay::disconnect() {
  // The relay sees the request pipe end, says goodbye and closes its ends.
  close_fd(&request_pipe_[1]);
  if (thread_.joinable()) thread_.join();
  close_fd(&request_pipe_[0]);
  close_fd(&reply_pipe_[0]);
  close_fd(&reply_pipe_[1]);
  // The sockets close only after the join, because the relay writes its goodbye on sock_.
  close_fd(&sock_);
  close_fd(&notify_);
  in_.reset();
}

int minimal_relay::round_trip(const std::string &pipe_request, char **last, int *last_len) {
  if (!send_all(request_pipe_[1], pipe_request.data(), pipe_request.size())) return -1;
  return read_reply(*in_, true, last, last_len);
}

// Handles one request and then its reply before reading the next request, which matches one
// round_trip at a time.
void minimal_relay::relay() {
  std::unique_ptr<reader> commands(new reader(request_pipe_[0]));
  std::unique_ptr<reader> net(new reader(sock_));
  std::string out;
  char line[64];
  for (;;) {
    // Request: channel header and blocks from the pipe, one socket write.
    if (!commands->fill(pipe_header_size)) break;
    int code = atoi(commands->data() + pipe_line_size);
    int count = atoi(commands->data() + 2 * pipe_line_size);
    commands->consume(pipe_header_size);
    out.assign(command_header_size, '\0');
    encode_command_header(&out[0], code, count);
    for (block_list list(count); list.more();) {
      int len = 0;
      // A short or malformed block returns without a goodbye, leaving the sockets to disconnect.
      if (!commands->fill(block_length_field_size) || !decode_block_length(commands->data(), &len)) return;
      commands->consume(block_length_field_size);
      size_t at = out.size();
      // out is grown first, so take reads the block straight into it.
      out.resize(at + block_length_field_size + (size_t)len);
      encode_block_length(&out[at], len);
      if (!commands->take(&out[at + block_length_field_size], (size_t)len)) return;
      list.next(&out[at + block_length_field_size], len);
    }
    if (!send_all(sock_, out.data(), out.size())) break;
    // Reply: header and blocks from the socket, one pipe write.
    if (!net->fill(command_header_size)) break;
    decode_command_header(net->data(), &code, &count);
    net->consume(command_header_size);
    snprintf(line, sizeof line, "%010d\n%010d\n%010d\n", 0, code, count);
    // Only the 33 header characters are copied, not snprintf's terminating NUL.
    out.assign(line, pipe_header_size);
    for (int i = 0; i < count; ++i) {
      int len = 0;
      if (!net->fill(block_length_field_size) || !decode_block_length(net->data(), &len)) return;
      net->consume(block_length_field_size);
      size_t at = out.size();
      out.resize(at + block_length_field_size + (size_t)len);
      encode_block_length(&out[at], len);
      if (!net->take(&out[at + block_length_field_size], (size_t)len)) return;
    }
    if (!send_all(reply_pipe_[1], out.data(), out.size())) break;
    // After a reply larger than 64 KiB, such as a 16 MiB value, the buffer is dropped so that its
    // capacity is not held between round trips.
    if (out.capacity() > 64 * 1024) std::string().swap(out);
  }
  // Reached when the request pipe ends or a send or header read fails.
  say_goodbye(sock_);
}

}  // namespace bench
