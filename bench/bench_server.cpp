// The benchmark's server: answers every request from replies prepared at
// start, each sent with one write, so what is measured is the client and
// not the server.
//
//   bench_server      prints "127.0.0.1:PORT:NOTIFY_PORT", then serves
//                     until standard input ends or it is killed.
//
// Replies: the handshake (211, 265), set value (48), follow-up (58) and
// disconnect (1, the connection is then closed) get 8 without blocks; total
// (59) gets 8 and "42"; get value (56) gets 57, the storage class, the
// length and a value whose size the field name chooses (see value_sizes).
// Get value of the field "stall" is never answered.
// Command 9001 with a command code as its block answers 8 with the raw
// bytes of the last request of that code on this connection, so the
// benchmark can check that every client sent identical bytes.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>

#include "bench_protocol.h"
#include "protocol.h"
#include "raw_io.h"
#include "wire.h"

namespace {

std::map<std::string, std::string> value_replies;  // field name -> whole reply
std::string total_reply, ok_reply;

void serve_command(int fd) {
  bench::reader in(fd);
  std::map<int, std::string> last;
  std::string request;
  for (;;) {
    request.clear();
    if (!in.fill(command_header_size)) break;
    int command = 0, count = 0;
    decode_command_header(in.data(), &command, &count);
    request.append(in.data(), command_header_size);
    in.consume(command_header_size);
    std::string last_block;
    bool broken = false;
    for (block_list list(count); list.more();) {
      int len = 0;
      if (!in.fill(block_length_field_size) || !decode_block_length(in.data(), &len)) {
        broken = true;
        break;
      }
      request.append(in.data(), block_length_field_size);
      in.consume(block_length_field_size);
      last_block.resize((size_t)len);
      if (len > 0 && !in.take(&last_block[0], (size_t)len)) {
        broken = true;
        break;
      }
      request.append(last_block);
      list.next(last_block.data(), len);
    }
    if (broken) break;
    const std::string *reply = &ok_reply;
    std::string echo;
    if (command == command_total) {
      reply = &total_reply;
    } else if (command == command_get_value) {
      auto it = value_replies.find(std::string(last_block.c_str()));
      if (it != value_replies.end()) reply = &it->second;
    } else if (command == bench_command_echo_last) {
      echo = bench_reply(reply_ok, {last[atoi(last_block.c_str())]});
      reply = &echo;
    }
    if (command != bench_command_echo_last) last[command].swap(request);
    // A value that never comes: what a cancel or a timeout ends.
    if (command == command_get_value && last_block == std::string("stall", 6)) continue;
    if (!bench::send_all(fd, reply->data(), reply->size())) break;
    if (command == command_disconnect) break;
  }
  close(fd);
}

void serve_notify(int fd) {
  char scratch[256];
  while (read(fd, scratch, sizeof scratch) > 0) {
  }
  close(fd);
}

void accept_loop(int listener, void (*serve)(int)) {
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd).detach();
  }
}

}  // namespace

int main() {
  total_reply = bench_reply(reply_ok, {std::string("42", 3)});
  ok_reply = bench_reply(reply_ok, {});
  for (const auto &v : bench_value_sizes()) {
    std::string value(v.second - 1, 'v');
    value.push_back('\0');
    value_replies[v.first] = bench_reply(reply_value, {std::string("3", 2), std::to_string(v.second) + '\0', value});
  }
  int port = 0, notify_port = 0;
  int command_listener = bench::listen_loopback(&port);
  int notify_listener = bench::listen_loopback(&notify_port);
  if (command_listener < 0 || notify_listener < 0) {
    perror("bench_server: listen");
    return 1;
  }
  std::thread(accept_loop, command_listener, serve_command).detach();
  std::thread(accept_loop, notify_listener, serve_notify).detach();
  printf("127.0.0.1:%d:%d\n", port, notify_port);
  fflush(stdout);
  char scratch[64];
  while (read(0, scratch, sizeof scratch) > 0) {
  }
  return 0;
}
