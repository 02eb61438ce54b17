// One client of the load test: connects to a talvor-server on the demo
// application and runs a mix of operations, with other clients writing the
// same records at the same time.
//
//   talvor_load_client ADDRESS INDEX OPERATIONS OUTPUT
//
// Every value it writes to the shared records carries its own length and
// checksum, so a value read back that was not written whole (cut, or mixed
// from two writers) is seen at once. OUTPUT gets one line per value written
// ("W id") and per written value read back ("R id"), then a summary line
// ("S calls refused failed torn increments unsure"). A call may fail only
// as a refusal the protocol documents: a change refused (code 7) while the
// connection stays up, because another session holds the record. Exits 0
// when nothing failed and nothing was torn.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "inner.h"
#include "comm_thread.h"

namespace {

const int shared_records = 4;  // positions 1..4 of the customers, by rowid
// Customer 3 has no e-mail, which reads as the empty text.
const char *const initial_emails[] = {"anders@lindqvist.example", "berit.holm@example.org", "",
                                      "dana@whitfield.example"};
const char *const names[] = {"Anders Lindqvist", "Berit Holm",   "Carlos Mendes", "Dana Whitfield",
                             "Emil Novak",       "Fatima Zahra", "Greta Olsen",   "Hugo Laurent"};

unsigned long long rng_state;
unsigned next_random() {
  rng_state = rng_state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<unsigned>(rng_state >> 33);
}

unsigned checksum(const std::string &s) {
  unsigned h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// "id:length:payload#checksum", the checksum over everything before '#'.
std::string make_value(const std::string &id) {
  size_t len = 10 + next_random() % 3000;
  std::string payload(len, 'a');
  for (size_t i = 0; i < len; ++i) payload[i] = static_cast<char>('a' + next_random() % 26);
  std::string body = id + ":" + std::to_string(len) + ":" + payload;
  char sum[16];
  snprintf(sum, sizeof sum, "#%08x", checksum(body));
  return body + sum;
}

// The id of a whole written value, "" for one of the initial values, or
// null when the value is neither (torn).
const char *whole_value(const std::string &v, std::string *id) {
  id->clear();
  for (const char *e : initial_emails)
    if (v == e) return "";
  size_t hash = v.rfind('#');
  size_t c1 = v.find(':');
  size_t c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
  if (hash == std::string::npos || c2 == std::string::npos || c2 > hash) return nullptr;
  std::string body = v.substr(0, hash);
  char sum[16];
  snprintf(sum, sizeof sum, "#%08x", checksum(body));
  if (v.substr(hash) != sum) return nullptr;
  if (std::to_string(hash - c2 - 1) != v.substr(c1 + 1, c2 - c1 - 1)) return nullptr;
  *id = v.substr(0, c1);
  return id->c_str();
}

char *arg(std::string &s) { return &s[0]; }
char *arg(const char *s) { return const_cast<char *>(s); }

struct Client {
  std::string address;
  int index = 0;
  FILE *out = nullptr;
  int calls = 0, refused = 0, failed = 0, torn = 0, increments = 0, unsure = 0, seq = 0;
  int h = -1;       // every customer, in rowid order
  int sorted = -1;  // every customer, sorted now and then

  // Counts one call; a change may be refused while the connection stays up.
  bool outcome(const char *what, bool is_change) {
    ++calls;
    int code = TalvorError();
    if (code == 0) return true;
    if (is_change && code == 7 && connection_serving()) {
      ++refused;
      return false;
    }
    ++failed;
    fprintf(out, "F %s code %d\n", what, code);
    return false;
  }

  int search(const char *text) {
    int handle = TalvorSearch(arg("demo"), arg("customers"), 0, 0, arg(text), arg("manager"), arg("all-access"));
    outcome("search", false);
    return handle;
  }

  bool start() {
    ++calls;
    if (TalvorConnect(arg(address)) != 1) {
      ++failed;
      fprintf(out, "F connect code %d\n", TalvorError());
      return false;
    }
    h = search("");
    sorted = search("");
    return h >= 0 && sorted >= 0;
  }

  void read_shared() {
    int at = 1 + static_cast<int>(next_random() % shared_records);
    TalvorSetCurrentPosition(h, at);
    outcome("move", false);
    char *v = TalvorGetValue(h, arg("email"));
    if (outcome("get", false)) {
      std::string id;
      if (!whole_value(v, &id)) {
        ++torn;
        fprintf(out, "T at %d, %zu bytes: %.60s\n", at, strlen(v), v);
      } else if (!id.empty()) {
        fprintf(out, "R %s\n", id.c_str());
      }
    }
    free(v);
  }

  void write_shared() {
    TalvorSetCurrentPosition(h, 1 + static_cast<int>(next_random() % shared_records));
    outcome("move", false);
    std::string id = "w" + std::to_string(index) + "." + std::to_string(seq++);
    std::string value = make_value(id);
    fprintf(out, "W %s\n", id.c_str());
    TalvorSetValue(h, arg("email"), arg(value));
    outcome("set", true);
  }

  void run(int operations) {
    if (!start()) return;
    while (calls < operations) {
      unsigned r = next_random() % 100;
      if (r < 30) {
        read_shared();
      } else if (r < 50) {
        write_shared();
      } else if (r < 58) {
        if (TalvorTotal(h) < 8 && TalvorError() == 0) fprintf(out, "F total below 8\n"), ++failed;
        outcome("total", false);
      } else if (r < 62) {
        TalvorGetCurrentPosition(h);
        outcome("position", false);
        TalvorLocked(h);
        outcome("locked", false);
      } else if (r < 68) {
        TalvorSort(sorted, arg("credit_limit:-1;name:1"));
        outcome("sort", false);
        TalvorSetCurrentPosition(sorted, 1 + static_cast<int>(next_random() % 8));
        outcome("move", false);
        char *name = TalvorGetValue(sorted, arg("name"));
        if (outcome("get", false)) {
          bool known = false;
          for (const char *n : names) known = known || strcmp(n, name) == 0;
          if (!known) fprintf(out, "F unknown name %s\n", name), ++failed;
        }
        free(name);
      } else if (r < 74) {
        TalvorSetCurrentPosition(h, 1 + static_cast<int>(next_random() % shared_records));
        outcome("move", false);
        int orders = TalvorSubSet(h, arg("orders"));
        if (outcome("subset", false)) {
          TalvorTotal(orders);
          outcome("total", false);
          TalvorClose(orders);
          outcome("close", false);
        }
      } else if (r < 80) {
        // The safe read-modify-write: one statement on the server.
        TalvorSetCurrentPosition(h, 5);
        outcome("move", false);
        char *answer =
            TalvorRunProgram(h, arg("UPDATE customers SET credit_limit = credit_limit + 1 WHERE id = 5"), arg(""), 0);
        if (outcome("increment", true))
          ++increments;
        else
          ++unsure;  // refused, or run and its commit refused: may count later
        free(answer);
      } else if (r < 85) {
        // On a shared record: the current one may be another client's
        // temporary record, since deleted, which refuses any program.
        TalvorSetCurrentPosition(h, 1 + static_cast<int>(next_random() % shared_records));
        outcome("move", false);
        char *answer = TalvorRunProgram(h, arg("SELECT count(*) FROM customers"), arg(""), 1);
        if (outcome("count", false) && atoi(answer) < 8) fprintf(out, "F count %s\n", answer), ++failed;
        free(answer);
      } else if (r < 90) {
        // A record of its own: made, named and deleted again.
        TalvorCreateNewRecord(h);
        if (outcome("create", true)) {
          char name[] = "temporary";  // the call trims its value in place
          TalvorSetValue(h, arg("name"), name);
          outcome("set", true);
          TalvorDeleteRecord(h);
          outcome("delete", true);
        }
      } else if (r < 95) {
        int porto = search("city=Porto");
        if (porto >= 0) {
          if (TalvorTotal(porto) != 1 && TalvorError() == 0) fprintf(out, "F Porto\n"), ++failed;
          outcome("total", false);
          TalvorClose(porto);
          outcome("close", false);
        }
      } else {
        // A new session: the server must give back what the old one held.
        TalvorDisconnect();
        outcome("disconnect", false);
        if (!start()) return;
      }
    }
    TalvorDisconnect();
    outcome("disconnect", false);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: talvor_load_client ADDRESS INDEX OPERATIONS OUTPUT\n");
    return 2;
  }
  Client c;
  c.address = argv[1];
  c.index = atoi(argv[2]);
  rng_state = 0x9E3779B97F4A7C15ULL * static_cast<unsigned long long>(c.index + 1);
  c.out = fopen(argv[4], "w");
  if (!c.out) return 2;
  c.run(atoi(argv[3]));
  fprintf(c.out, "S %d %d %d %d %d %d\n", c.calls, c.refused, c.failed, c.torn, c.increments, c.unsure);
  fclose(c.out);
  return c.failed == 0 && c.torn == 0 ? 0 : 1;
}
