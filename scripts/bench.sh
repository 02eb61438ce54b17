#!/usr/bin/env bash
# Benchmarks: builds in release mode (build/bench), starts its own servers
# on loopback, prints one table and writes it as JSON.
#
#   scripts/bench.sh                    # JSON to build/bench/bench-results.json
#   BENCH_JSON=FILE scripts/bench.sh    # elsewhere
#   BENCH_REPS=N                        # interleaved rounds (default 30)
#   BENCH_PIN=0                         # do not pin client and servers to CPUs
#
# Not part of scripts/test.sh: benchmarks are never timed tests.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/bench
json=${BENCH_JSON:-$build_dir/bench-results.json}
reps=${BENCH_REPS:-30}
records=100000

echo "== Building (release) in $build_dir" >&2
if ! log=$(cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVOR_BUILD_FACES=OFF 2>&1 &&
  cmake --build "$build_dir" -j2 --target bench_suite bench_server talvor-server 2>&1); then
  echo "$log" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/talvor-bench-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The client on one CPU, the servers on the other: on a small shared machine
# this keeps the scheduler's placement out of the comparison. Every variant
# runs under the same placement.
client_cpu=() server_cpu=()
if [ "${BENCH_PIN:-1}" != 0 ] && command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  client_cpu=(taskset -c 0)
  server_cpu=(taskset -c 1)
fi

# Waits for the first line matching sed expression $2 in file $1; prints it.
wait_for_line() {
  local line=""
  for _ in $(seq 100); do
    line=$(sed -n "$2" "$1" | head -n 1)
    [ -n "$line" ] && { echo "$line"; return 0; }
    sleep 0.1
  done
  echo "no address in $1:" >&2
  cat "$1" >&2
  return 1
}

echo "== Preparing $records records for talvor-server" >&2
mkdir -p "$work/data"
sqlite3 "$work/data/bench.db" <<EOF
CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER NOT NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $records)
INSERT INTO items SELECT i, 'item-' || i, i % 1000 + 1 FROM n;
EOF
echo 'walk-password' | "$build_dir/server/talvor-server" --set-user "$work/data" bench walker 0 >/dev/null

echo "== Starting the servers" >&2
"${server_cpu[@]}" "$build_dir/server/talvor-server" --data "$work/data" --port 0 >"$work/talvor-server.log" 2>&1 &
talvor_pid=$!
pids+=("$talvor_pid")
# The benchmark server runs until its standard input ends.
mkfifo "$work/hold"
"${server_cpu[@]}" "$build_dir/bench/bench_server" <"$work/hold" >"$work/bench-server.log" 2>&1 &
pids+=("$!")
exec 3>"$work/hold"
talvor_address=$(wait_for_line "$work/talvor-server.log" 's/^listening on //p')
bench_address=$(wait_for_line "$work/bench-server.log" '/^127\.0\.0\.1:/p')

machine="$(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(uname -sr)"
echo "== Measuring ($reps interleaved rounds; a few minutes)" >&2
"${client_cpu[@]}" "$build_dir/bench/bench_suite" --server "$bench_address" --reps "$reps" --json "$json" --machine "$machine" \
  --walk "$talvor_address" --walk-app bench --walk-form items --walk-user walker \
  --walk-password walk-password --walk-fields name,qty --walk-records "$records" \
  --walk-server-pid "$talvor_pid"
exec 3>&-
echo "JSON: $json" >&2
