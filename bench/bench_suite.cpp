// The benchmark suite behind scripts/bench.sh: the client library beside
// its baselines (bare_client, minimal_relay) in one process, against the
// benchmark server, plus a walk through a large result set on talvor-server.
// Each figure is the median over interleaved repetitions.
//
//   bench_suite --server ADDR [--reps N] [--json FILE] [--machine TEXT]
//               [--walk ADDR --walk-app A --walk-form F --walk-user U
//                --walk-password P --walk-fields F1,F2 --walk-records N
//                --walk-server-pid PID]
//
// BENCH_QUARTILES=1 also prints, for each round trip, the spread of the
// single calls and the process's processor time per call of each variant.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <thread>

#include "inner.h"
#include "baseline_clients.h"
#include "conn.h"
#include "talvor/talvor.h"
#include "bench_protocol.h"
#include "protocol.h"
#include "request.h"
#include "state.h"

namespace {

// Reads the monotonic clock in seconds; only differences between two calls are used.
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// v is taken by value so the caller's samples stay unsorted. An empty vector gives 0, and an even
// count averages the two middle values: {1,3,5,7} gives 4.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when unknown.
long status_kib(const std::string &pid, const char *field) {
  // pid is a decimal string; main passes its own pid or the one from --walk-server-pid.
  std::string path = "/proc/" + pid + "/status";
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  size_t n = strlen(field);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, field, n) == 0 && line[n] == ':') value = atol(line + n + 1);
  fclose(f);
  return value;
}

// Runs f n times and appends each call's duration, times scale, to out.
// Medians of single calls keep a busy machine's scheduling stalls out of
// the figures.
double cpu_s() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
// Keyed by the address of a result vector, so each of t_lib, t_bare and t_relay gets its own
// total; it is cleared for each operation.
std::map<const void *, double> cpu_spent;  // per result vector, for BENCH_QUARTILES

// Every one of the n calls runs even after a failure, and the result is false if any call failed.
// With scale 1e6 the durations are in microseconds, 1e3 in milliseconds and 1 in seconds.
template <typename F>
bool time_calls(F f, int n, double scale, std::vector<double> &out) {
  bool ok = true;
  double cpu = cpu_s();
  for (int i = 0; i < n; ++i) {
    double start = now_s();
    // f() comes first so the && never skips the call.
    ok = f() && ok;
    out.push_back((now_s() - start) * scale);
  }
  // CPU time is taken once around the whole batch, not per call.
  cpu_spent[&out] += cpu_s() - cpu;
  return ok;
}

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "bench_suite: %s\n", what);
  exit(1);
}

// Asks the benchmark server, through the library, for the bytes of the
// last request with this code on the library's connection.
std::string library_last_request(int code) {
  // Goes through the library's own request path on its current connection, so the echoed bytes are
  // what the library sent.
  send_request(bench_command_echo_last, {code});
  if (!read_reply(reply_ok)) fail("echo through the library failed");
  int len = 0;
  char *data = read_block(&len);
  // A null block gives an empty string, which then fails the byte comparison.
  std::string bytes(data ? data : "", data ? (size_t)len : 0);
  free(data);
  return bytes;
}

// Builds the baselines' echo request: the code as decimal text plus a NUL, which the server reads
// with atoi.
std::string echo_request(int code) { return bench_reply(bench_command_echo_last, {std::to_string(code) + '\0'}); }

// One library operation and its requests, as the baselines replay them.
struct operation {
  const char *name;
  std::function<bool()> library;
  // Gives one captured request per code, in the order the library sends them.
  std::vector<int> codes;          // request codes in order
  std::vector<std::string> wire;   // captured requests
  std::vector<std::string> piped;  // the same in pipe form
  int reply_code;                  // of the last request
  size_t value_len;                // of the value handed over, 0 for none
};

char field_short[] = "short";
char field_mib1[] = "mib1";
char field_mib16[] = "mib16";
char field_name[] = "NAME";

// expect counts the NUL: for "short" the server sends 15 'v' and a NUL, so strlen 15 plus 1 equals
// 16.
bool library_get(char *field, size_t expect) {
  char *v = TalvorGetValue(0, field);
  bool ok = v && strlen(v) + 1 == expect;
  free(v);
  return ok;
}

// Every request but the last must be answered with reply_ok, and the last with expect_code. The
// last block is asked for only on the final request and only when expect_len is nonzero, so
// TotalValue-style replies are not copied.
template <typename Client>
bool replay(Client &c, const std::vector<std::string> &requests, int expect_code, size_t expect_len) {
  bool ok = true;
  for (size_t i = 0; i < requests.size(); ++i) {
    char *last = nullptr;
    int len = 0;
    bool final_one = i + 1 == requests.size();
    int code = c.round_trip(requests[i], final_one && expect_len ? &last : nullptr, &len);
    ok = ok && code == (final_one ? expect_code : reply_ok);
    // When no block was handed back, the length is not checked.
    if (last) ok = ok && (size_t)len == expect_len;
    free(last);
  }
  return ok;
}

struct row {
  std::string name, unit;
  double talvor = 0, bare = 0, relay = -1;  // relay < 0: not measured
  bool higher_is_better = false;
};

// us gets one decimal, ms three, and any other unit, such as MB/s, none.
std::string fmt(double v, const std::string &unit) {
  char s[32];
  if (unit == "us")
    snprintf(s, sizeof s, "%.1f", v);
  else if (unit == "ms")
    snprintf(s, sizeof s, "%.3f", v);
  else
    snprintf(s, sizeof s, "%.0f", v);
  return s;
}

// The first flag with a following value wins; a flag given as the last argument has no value and
// falls back.
std::string opt(int argc, char **argv, const char *name, const char *fallback = "") {
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], name) == 0) return argv[i + 1];
  return fallback;
}

}  // namespace

int main(int argc, char **argv) {
  std::string server = opt(argc, argv, "--server");
  // A non-numeric --reps gives 0 and is refused by the check below.
  int reps = atoi(opt(argc, argv, "--reps", "30").c_str());
  std::string json_path = opt(argc, argv, "--json");
  if (server.empty() || reps < 1) fail("usage: bench_suite --server ADDR [--reps N] [--json FILE] [--walk ...]");
  std::string self = std::to_string((long)getpid());

  // ---- the library on the benchmark server ----
  std::string address = server;
  if (TalvorConnect(&address[0]) != 1) fail("library connect failed");
  // Result set slot 0 gets a zeroed entry with application and set ids 1, which the library
  // operations reach through handle 0.
  ResultSetEntry *entry = (ResultSetEntry *)calloc(1, sizeof *entry);
  entry->application_id = 1;
  entry->set_id = 1;
  ResultSet[0] = entry;
  global_user_level = 1;

  // The set-value operation sends two requests, a set value and a follow-up, so its capture and
  // replay both have two entries.
  std::vector<operation> ops = {
      {"TalvorTotal", [] { return TalvorTotal(0) == 42; }, {command_total}, {}, {}, reply_ok, 0},
      {"TalvorGetValue (16 B)",
       [] { return library_get(field_short, 16); },
       {command_get_value},
       {},
       {},
       reply_value,
       16},
      {"TalvorSetValue + commit",
       [] {
         char value[] = "value";
         TalvorSetValue(0, field_name, value);
         return TalvorError() == 0;
       },
       {command_set_value, command_follow_up},
       {},
       {},
       reply_ok,
       0}};
  // Each operation runs once through the library first, so the server holds its last request of
  // every code; the echoed bytes become the baselines' replay input.
  for (operation &op : ops) {
    if (!op.library()) fail(op.name);
    for (int code : op.codes) {
      op.wire.push_back(library_last_request(code));
      op.piped.push_back(bench::pipe_form(op.wire.back()));
    }
  }

  // Peak memory: after 1,000 operations and after 100,000.
  long rss_1k = 0, rss_100k = 0;
  // The loop cycles through the operations. VmHWM is a peak, so the 100,000 figure is never below
  // the 1,000 one.
  for (int i = 0; i < 100000; ++i) {
    if (!ops[(size_t)i % ops.size()].library()) fail("operation failed during the memory run");
    if (i + 1 == 1000) rss_1k = status_kib(self, "VmHWM");
  }
  rss_100k = status_kib(self, "VmHWM");

  // ---- the baselines, and a check that all three sent identical bytes ----
  bench::bare_client bare;
  bench::minimal_relay relay;
  if (!bare.connect(server) || !relay.connect(server)) fail("baseline connect failed");
  for (operation &op : ops) {
    if (!replay(bare, op.wire, op.reply_code, op.value_len) || !replay(relay, op.piped, op.reply_code, op.value_len))
      fail("baseline round trip failed");
    for (size_t i = 0; i < op.codes.size(); ++i) {
      char *b = nullptr, *r = nullptr;
      int bl = 0, rl = 0;
      // The server does not record echo requests under their own code, so these echoes leave the
      // captured requests for later codes unchanged.
      bare.round_trip(echo_request(op.codes[i]), &b, &bl);
      relay.round_trip(bench::pipe_form(echo_request(op.codes[i])), &r, &rl);
      bool same = b && r && std::string(b, (size_t)bl) == op.wire[i] && std::string(r, (size_t)rl) == op.wire[i];
      free(b);
      free(r);
      if (!same) fail("the baselines did not send the library's bytes");
    }
  }

  std::vector<row> rows;
  double cancel_us = -1, timeout_over_ms = -1;
  // ---- round trips, interleaved ----
  // Turns of 50 calls, many rounds: a change in the machine's load falls on
  // all three alike, and each turn runs warm, as a program making many
  // calls does.
  const int per_rep = 50;
  // reps*2 rounds of three 50-call turns: with the default 30 reps, each variant gets 3,000
  // samples.
  for (operation &op : ops) {
    std::vector<double> t_lib, t_bare, t_relay;
    cpu_spent.clear();
    for (int r = 0; r < reps * 2; ++r) {
      // The order rotates so no variant always runs first.
      for (int k = 0; k < 3; ++k) {
        // Round 0 runs library, bare, relay; round 1 runs bare, relay, library; round 2 runs
        // relay, library, bare.
        int which = (r + k) % 3;
        bool ok = which == 0   ? time_calls(op.library, per_rep, 1e6, t_lib)
                  : which == 1 ? time_calls([&] { return replay(bare, op.wire, op.reply_code, op.value_len); }, per_rep,
                                            1e6, t_bare)
                               : time_calls([&] { return replay(relay, op.piped, op.reply_code, op.value_len); },
                                            per_rep, 1e6, t_relay);
        if (!ok) fail("round trip failed");
      }
    }
    // Percentiles are indexes into the sorted samples, e.g. p10 of 3,000 is index 300. CPU per
    // call is the process's CPU time during that variant's batches divided by its call count.
    if (getenv("BENCH_QUARTILES")) {
      for (auto *v : {&t_lib, &t_bare, &t_relay}) {
        std::sort(v->begin(), v->end());
        fprintf(stderr, "%s p10 %.1f p25 %.1f p50 %.1f p75 %.1f p90 %.1f, client cpu %.1f us per call\n", op.name,
                (*v)[v->size() / 10], (*v)[v->size() / 4], (*v)[v->size() / 2], (*v)[v->size() * 3 / 4],
                (*v)[v->size() * 9 / 10], cpu_spent[v] * 1e6 / v->size());
      }
    }
    rows.push_back({std::string("round trip: ") + op.name, "us", median(t_lib), median(t_bare), median(t_relay)});
  }

  // ---- large values, interleaved with the bare client ----
  struct large {
    const char *name;
    char *field;
    size_t size;
    int per_rep;
  } larges[] = {{"TalvorGetValue 1 MiB", field_mib1, 1u << 20, 10},
                {"TalvorGetValue 16 MiB", field_mib16, 16u << 20, 2}};
  for (const large &l : larges) {
    std::string wire, piped;
    // This first call makes this field's request the server's last get value, which is what gets
    // captured.
    if (!library_get(l.field, l.size)) fail(l.name);
    wire = library_last_request(command_get_value);
    std::vector<double> t_lib, t_bare;
    std::vector<std::string> requests = {wire};
    for (int r = 0; r < reps; ++r) {
      for (int k = 0; k < 2; ++k) {
        int which = (r + k) % 2;
        bool ok = which == 0
                      ? time_calls([&] { return library_get(l.field, l.size); }, l.per_rep, 1, t_lib)
                      : time_calls([&] { return replay(bare, requests, reply_value, l.size); }, l.per_rep, 1, t_bare);
        if (!ok) fail("large value failed");
      }
    }
    // Throughput is size divided by the median seconds, divided by 1e6: 1 MiB in 0.002 s gives
    // about 524 MB/s.
    row x{l.name, "MB/s", (double)l.size / median(t_lib) / 1e6, (double)l.size / median(t_bare) / 1e6, -1};
    x.higher_is_better = true;
    rows.push_back(x);
  }
  // Slot 0 is cleared here but entry is freed only at the end.
  relay.disconnect();
  TalvorDisconnect();
  ResultSet[0] = nullptr;

  // ---- connect plus disconnect ----
  {
    const int per_rep = 10;
    std::vector<double> t_lib, t_bare;
    auto library = [&] {
      if (TalvorConnect(&address[0]) != 1) return false;
      TalvorDisconnect();
      return true;
    };
    auto baseline = [&] {
      // Each call uses a fresh bare_client, so every sample includes the handshake and the notify
      // connect.
      bench::bare_client c;
      if (!c.connect(server)) return false;
      c.disconnect();
      return true;
    };
    for (int r = 0; r < reps; ++r) {
      for (int k = 0; k < 2; ++k) {
        int which = (r + k) % 2;
        bool ok = which == 0 ? time_calls(library, per_rep, 1e3, t_lib) : time_calls(baseline, per_rep, 1e3, t_bare);
        if (!ok) fail("connect failed");
      }
    }
    rows.push_back({"connect + disconnect", "ms", median(t_lib), median(t_bare), -1});
  }
  bare.disconnect();

  // ---- how soon a cancel, and a timeout, end a call the server never answers ----
  {
    talvor_conn *c = talvor_open(server.c_str(), 0);
    if (!c || talvor_conn_error(c)) fail("connect for the cancel failed");
    ResultSetEntry *stalled = (ResultSetEntry *)calloc(1, sizeof *stalled);
    *stalled = ResultSetEntry{1, 1, 1, 0, 1, 1};
    c->sets[0] = stalled;
    // The benchmark server never answers get value for this field, so the call can only end by
    // cancel or timeout.
    char field[] = "stall";
    std::vector<double> after_cancel, after_timeout;
    for (int r = 0; r < reps; ++r) {
      // Each measurement starts with a fresh connect.
      if (talvor_conn_connect(c, server.c_str()) != 1) fail("reconnect for the cancel failed");
      double cancelled_at = 0;
      // The 20 ms sleep lets the call block on the reply before the cancel; the figure runs from
      // the cancel to the call's return.
      std::thread canceller([&] {
        usleep(20000);
        cancelled_at = now_s();
        talvor_conn_cancel(c);
      });
      free(talvor_conn_get_value(c, 0, field));
      double ended = now_s();
      canceller.join();
      if (talvor_conn_error(c) != talvor_err_cancelled) fail("the cancel did not end the call with 21");
      after_cancel.push_back((ended - cancelled_at) * 1e6);

      if (talvor_conn_connect(c, server.c_str()) != 1) fail("reconnect for the timeout failed");
      const int timeout_ms = 50;
      // The overshoot is the elapsed milliseconds minus 50: 50.8 ms elapsed gives 0.8.
      talvor_conn_set_call_timeout(c, timeout_ms);
      double start = now_s();
      free(talvor_conn_get_value(c, 0, field));
      after_timeout.push_back((now_s() - start) * 1e3 - timeout_ms);
      talvor_conn_set_call_timeout(c, 0);
      if (talvor_conn_error(c) != talvor_err_timed_out) fail("the timeout did not end the call with 20");
    }
    talvor_conn_close(c);
    cancel_us = median(after_cancel);
    timeout_over_ms = median(after_timeout);
  }

  // ---- a walk through a large result set on talvor-server ----
  std::string walk = opt(argc, argv, "--walk");
  double walk_rate = -1;
  long walk_records = 0, server_hwm = -1;
  if (!walk.empty()) {
    std::string app = opt(argc, argv, "--walk-app"), form = opt(argc, argv, "--walk-form");
    std::string user = opt(argc, argv, "--walk-user"), password = opt(argc, argv, "--walk-password");
    std::string fields = opt(argc, argv, "--walk-fields");
    // Without a comma, find returns npos, so f1 is the whole string and npos + 1 wraps to 0,
    // making f2 the whole string as well.
    std::string f1 = fields.substr(0, fields.find(',')), f2 = fields.substr(fields.find(',') + 1);
    std::string pid = opt(argc, argv, "--walk-server-pid");
    walk_records = atol(opt(argc, argv, "--walk-records", "100000").c_str());
    if (TalvorConnect(&walk[0]) != 1) fail("connect to talvor-server failed");
    char empty[] = "";
    int h = TalvorSearch(&app[0], &form[0], 0, 0, empty, &user[0], &password[0]);
    if (h < 0) fail("search on talvor-server failed");
    // The result set must hold exactly the record count given, or 100,000 by default, before the
    // walk is timed.
    if (TalvorTotal(h) != walk_records) fail("the result set is not the size asked for");
    double start = now_s();
    // Positions run from 1 to N; each record costs a move and two value reads, and both values
    // must be non-empty.
    for (long i = 1; i <= walk_records; ++i) {
      TalvorSetCurrentPosition(h, (int)i);
      char *a = TalvorGetValue(h, &f1[0]);
      char *b = TalvorGetValue(h, &f2[0]);
      bool ok = TalvorError() == 0 && a && b && a[0] && b[0];
      free(a);
      free(b);
      if (!ok) fail("walk failed");
    }
    walk_rate = (double)walk_records / (now_s() - start);
    TalvorClose(h);
    TalvorDisconnect();
    // The server's peak memory is read only when its pid is given; otherwise server_hwm stays -1
    // and is not printed.
    if (!pid.empty()) server_hwm = status_kib(pid, "VmHWM");
  }

  // ---- the table ----
  std::string machine = opt(argc, argv, "--machine");
  if (!machine.empty()) printf("machine: %s\n", machine.c_str());
  printf("%-40s %12s %12s %12s %9s %9s\n", "measure", "talvor", "bare", "min relay", "x bare", "x relay");
  for (const row &x : rows) {
    std::string name = x.name + " (" + x.unit + ")";
    // Each ratio is the library figure over the baseline's. Above 1 means slower for time rows but
    // faster for MB/s rows.
    double rb = x.talvor / x.bare;
    char rr[16] = "-";
    if (x.relay > 0) snprintf(rr, sizeof rr, "%.2f", x.talvor / x.relay);
    printf("%-40s %12s %12s %12s %9.2f %9s\n", name.c_str(), fmt(x.talvor, x.unit).c_str(), fmt(x.bare, x.unit).c_str(),
           x.relay > 0 ? fmt(x.relay, x.unit).c_str() : "-", rb, rr);
  }
  printf("%-40s %12.1f\n", "cancel: the call ends after (us)", cancel_us);
  printf("%-40s %12.2f\n", "timeout 50 ms: the call ends later by (ms)", timeout_over_ms);
  if (walk_rate > 0) printf("%-40s %12.0f\n", "walk 100k records: move + 2 fields (rec/s)", walk_rate);
  printf("%-40s %12ld\n", "client peak RSS after 1,000 ops (KiB)", rss_1k);
  printf("%-40s %12ld\n", "client peak RSS after 100,000 ops (KiB)", rss_100k);
  if (server_hwm >= 0) printf("%-40s %12ld\n", "server peak RSS after the walk (KiB)", server_hwm);
  printf("medians of single calls over %d interleaved rounds; identical request bytes checked\n", reps);

  if (!json_path.empty()) {
    FILE *j = fopen(json_path.c_str(), "w");
    if (!j) fail("cannot write the JSON file");
    fprintf(j, "{\n  \"machine\": \"%s\",\n  \"repetitions\": %d,\n  \"rows\": [\n", machine.c_str(), reps);
    for (size_t i = 0; i < rows.size(); ++i) {
      const row &x = rows[i];
      fprintf(j, "    {\"measure\": \"%s\", \"unit\": \"%s\", \"talvor\": %.3f, \"bare\": %.3f", x.name.c_str(),
              x.unit.c_str(), x.talvor, x.bare);
      if (x.relay > 0) fprintf(j, ", \"minimal_relay\": %.3f, \"ratio_relay\": %.3f", x.relay, x.talvor / x.relay);
      // Every row ends with a comma except the last, so the JSON array stays valid.
      fprintf(j, ", \"ratio_bare\": %.3f}%s\n", x.talvor / x.bare, i + 1 < rows.size() ? "," : "");
    }
    fprintf(j, "  ],\n");
    fprintf(j, "  \"cancel_us\": %.1f,\n  \"timeout_overshoot_ms\": %.2f,\n", cancel_us, timeout_over_ms);
    if (walk_rate > 0)
      fprintf(j, "  \"walk\": {\"records\": %ld, \"records_per_s\": %.0f},\n", walk_records, walk_rate);
    fprintf(j, "  \"client_peak_rss_kib\": {\"after_1000_ops\": %ld, \"after_100000_ops\": %ld}", rss_1k, rss_100k);
    if (server_hwm >= 0) fprintf(j, ",\n  \"server_peak_rss_kib_after_walk\": %ld", server_hwm);
    fprintf(j, "\n}\n");
    fclose(j);
  }
  // entry is freed only here because slot 0 pointed at it until it was cleared after the
  // large-value runs.
  free(entry);
  return 0;
}
