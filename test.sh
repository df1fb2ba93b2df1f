#!/usr/bin/env bash
# Installs what is missing, checks that the libraries depend one way, builds
# with AddressSanitizer and UndefinedBehaviorSanitizer (the benchmarks and
# fuzz targets too, which only need to keep compiling), runs every test, then
# builds the concurrency tests under ThreadSanitizer and runs them too.
#   ./test.sh            everything
#   ./test.sh --no-tsan  skip the ThreadSanitizer pass
# Each phase prints its wall time ("phase <name>: <s> s") for tools/ci-time.sh.
set -euo pipefail
cd "$(dirname "$0")"

run_tsan=1
for arg in "$@"; do
  case "$arg" in
    --no-tsan) run_tsan=0 ;;
    *) echo "usage: $0 [--no-tsan]" >&2; exit 2 ;;
  esac
done

phase_start=$SECONDS
phase_done() {
  echo "phase $1: $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}

./tools/install-deps.sh
phase_done setup
./tools/check-layering.sh
phase_done layering
jobs=$(nproc)

# The sanitized trees are compiled with clang, in under half the time GCC
# takes over the same sources; ./run.sh builds the desk itself with the
# system's default compiler. A tree an earlier run configured with another
# compiler is started afresh rather than rebuilt on top of its objects.
configure_sanitized() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:FILEPATH=.*clang++$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
}

# Unoptimised: the sanitized tests run in seconds either way, and -O0 halves
# the build on a two-core machine. Line tables are all a sanitizer's report
# needs. The benchmarks and fuzz targets are built here rather than in a
# Release tree of their own, which would compile every library once more.
configure_sanitized build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BENCH=ON
cmake --build build/asan -j "$jobs"
phase_done sanitizer-build
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error
phase_done sanitizer-tests

if [ "$run_tsan" -eq 1 ]; then
  configure_sanitized build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DKESTRUNE_TSAN=ON -DKESTRUNE_BENCH=OFF
  cmake --build build/tsan --target concurrency_tests -j "$jobs"
  phase_done tsan-build
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build/tsan -L concurrency -j "$jobs" --output-on-failure --no-tests=error
  phase_done tsan-tests
fi
