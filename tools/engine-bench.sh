#!/usr/bin/env bash
# Builds the desk's symbol-pass and quote benchmarks in the Release folder
# ./run.sh uses and runs each program five times, then prints each
# benchmark's best wall time of the five with the load average around the
# runs, so two commits are compared the same way.
#
#   tools/engine-bench.sh            build (-j 2) and run
#   tools/engine-bench.sh --no-build run what build/release holds
#   RUNS=3 tools/engine-bench.sh     another number of runs
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
benches=(symbol_pass_bench engine_quotes_bench)
if [ "${1:-}" != "--no-build" ]; then
  export CCACHE_BASEDIR=/work CCACHE_NOHASHDIR=1
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF >/dev/null
  cmake --build build/release --target "${benches[@]}" -j 2 >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "commit $(git rev-parse --short HEAD), $runs runs each, $(nproc) cores"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for bench in "${benches[@]}"; do
  for _ in $(seq "$runs"); do
    build/release/bench/"$bench" --benchmark_format=console 2>/dev/null | grep '^BM_' >>"$log"
  done
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
# Best wall time per benchmark, with the counters of that run.
python3 - "$log" <<'PY'
import re, sys
units = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
best = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\S+)\s+([\d.]+) (ns|us|ms|s)\s+[\d.]+ \w+\s+\d+\s*(.*)", line)
    if not m:
        continue
    name, value, unit, counters = m.groups()
    ms = float(value) * units[unit]
    if name not in best or ms < best[name][0]:
        best[name] = (ms, counters.strip())
for name, (ms, counters) in best.items():
    print(f"{name:52s} {ms:9.2f} ms  {counters}")
PY
