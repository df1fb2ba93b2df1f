#!/usr/bin/env bash
# Times CI runs as CI makes them: a clean clone of the committed tree and
# ./test.sh pinned to two cores, twice. The cold run starts from an empty
# compiler cache; the warm run is a second fresh clone in another folder
# using the cache the first left, as CI's clone finds the cache of the
# developer's own build. Prints each run's phase times and the load average
# seen during it, so figures taken on a busy machine can be read as such.
#   tools/ci-time.sh              cores 0,1: cold, then warm
#   CORES=6,7 tools/ci-time.sh    other cores
#   WARM=1 tools/ci-time.sh       only the warm run, on the machine's ccache
# The clones and the cold run's cache live in a temporary folder removed at
# the end.
set -euo pipefail
cd "$(dirname "$0")/.."

cores=${CORES:-0,1}
work=$(mktemp -d /tmp/kestrune-ci-time.XXXXXX)
sampler_pid=
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${WARM:-0}" != 1 ]; then
  export CCACHE_DIR="$work/ccache"
fi

# One timed run of ./test.sh in a fresh clone named $1.
timed_run() {
  local name=$1
  git clone -q --no-hardlinks . "$work/$name"
  : >"$work/$name.load"
  (
    while sleep 60; do cut -d' ' -f1 /proc/loadavg >>"$work/$name.load"; done
  ) &
  sampler_pid=$!
  local start=$SECONDS status=0
  (cd "$work/$name" && taskset -c "$cores" ./test.sh) >"$work/$name.log" 2>&1 || status=$?
  local total=$((SECONDS - start))
  kill "$sampler_pid" 2>/dev/null || true
  sampler_pid=

  echo "== $name run"
  grep '^phase ' "$work/$name.log" || true
  echo "total: $total s on cores $cores (exit $status)"
  if [ -s "$work/$name.load" ]; then
    sort -n "$work/$name.load" | awk '{a[NR]=$1; s+=$1} END {printf "load average during the run: mean %.1f, min %s, max %s\n", s/NR, a[1], a[NR]}'
  fi
  grep -E 'tests passed|tests failed' "$work/$name.log" || true
  if command -v ccache >/dev/null; then
    ccache -s 2>/dev/null | grep -E '^(Cacheable|  Hits|  Misses)' | sed 's/^/ccache: /' || true
  fi
  if [ "$status" -ne 0 ]; then
    echo "--- last lines of the run ---"
    tail -n 40 "$work/$name.log"
    exit "$status"
  fi
}

if [ "${WARM:-0}" != 1 ]; then
  timed_run cold
fi
command -v ccache >/dev/null && ccache -z >/dev/null || true
timed_run warm
