#!/usr/bin/env bash
# Times a CI run as CI makes it: a clean clone of the committed tree, an
# empty compiler cache, ./test.sh pinned to two cores. Prints the wall time
# of each phase and the load average seen during the run, so figures taken
# on a busy machine can be read as such.
#   tools/ci-time.sh              cores 0,1, empty ccache
#   CORES=6,7 tools/ci-time.sh    other cores
#   WARM=1 tools/ci-time.sh       keep the machine's ccache (a second run)
# The clone and its cache live in a temporary folder removed at the end.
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

git clone -q --no-hardlinks . "$work/clone"
if [ "${WARM:-0}" != 1 ]; then
  export CCACHE_DIR="$work/ccache"
fi

# One load-average reading a minute while the run lasts.
(
  while sleep 60; do cut -d' ' -f1 /proc/loadavg >>"$work/load"; done
) &
sampler_pid=$!

start=$SECONDS
status=0
(cd "$work/clone" && taskset -c "$cores" ./test.sh) >"$work/log" 2>&1 || status=$?
total=$((SECONDS - start))

grep '^phase ' "$work/log" || true
echo "total: $total s on cores $cores (exit $status)"
if [ -s "$work/load" ]; then
  sort -n "$work/load" | awk '{a[NR]=$1; s+=$1} END {printf "load average during the run: mean %.1f, min %s, max %s\n", s/NR, a[1], a[NR]}'
fi
grep -E 'tests passed|tests failed' "$work/log" || true
if [ "$status" -ne 0 ]; then
  echo "--- last lines of the run ---"
  tail -n 40 "$work/log"
fi
exit "$status"
