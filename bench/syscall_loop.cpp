// A fixed number of calls of one operation against an in-process script
// server, for counting system calls per operation:
//
//   strace -f -ff -o /tmp/st/t build/.../bench/syscall_loop 20000 [total|get|set]
//
// total: TalvorTotal; get: TalvorGetValue of a 16-byte value; set:
// TalvorSetValue with its follow-up commit (two round trips). Prints the
// caller thread's id, so its trace file can be told from the relay's and
// the server's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "inner.h"
#include "state.h"
#include "support/script_server.h"

using talvortest::Reply;
using talvortest::ScriptServer;
using talvortest::T;

int main(int argc, char **argv) {
  long n = argc > 1 ? atol(argv[1]) : 10000;
  std::string op = argc > 2 ? argv[2] : "total";
  ScriptServer server;
  Reply reply;
  if (op == "get") {
    reply.code = 57;
    reply.blocks = {T("3"), T("16"), T(std::string(15, 'v'))};
  } else if (op == "total") {
    reply.blocks = {T("42")};
  }  // set: 8 without blocks, for the change and for its commit
  server.set_default(reply);
  std::string address = server.address();
  if (TalvorConnect(&address[0]) != 1) {
    fprintf(stderr, "connect failed\n");
    return 1;
  }
  ResultSetEntry *entry = (ResultSetEntry *)calloc(1, sizeof *entry);
  ResultSet[0] = entry;
  global_user_level = 1;
  char field[] = "NAME";
  long bad = 0;
  for (long i = 0; i < n; ++i) {
    if (op == "get") {
      char *v = TalvorGetValue(0, field);
      if (!v || strlen(v) != 15) ++bad;
      free(v);
    } else if (op == "set") {
      char value[] = "value";
      TalvorSetValue(0, field, value);
      if (TalvorError() != 0) ++bad;
    } else if (TalvorTotal(0) != 42) {
      ++bad;
    }
    if (i % 1024 == 0) server.clear();
  }
  ResultSet[0] = nullptr;
  free(entry);
  TalvorDisconnect();
  printf("caller %ld, %ld calls, %ld bad\n", (long)syscall(SYS_gettid), n, bad);
  return bad != 0;
}
