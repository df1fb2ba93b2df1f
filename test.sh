#!/usr/bin/env bash
# Installs what is missing, checks that the libraries depend one way, builds
# with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test, then
# builds the concurrency tests under ThreadSanitizer and runs them too.
#   ./test.sh            everything
#   ./test.sh --no-tsan  skip the ThreadSanitizer pass
set -euo pipefail
cd "$(dirname "$0")"

run_tsan=1
for arg in "$@"; do
  case "$arg" in
    --no-tsan) run_tsan=0 ;;
    *) echo "usage: $0 [--no-tsan]" >&2; exit 2 ;;
  esac
done

./tools/install-deps.sh
./tools/check-layering.sh
jobs=$(nproc)

# Unoptimised: the sanitized tests run in seconds either way, and -O0 halves
# the build on a two-core machine.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g" \
  -DKESTRUNE_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure --no-tests=error

if [ "$run_tsan" -eq 1 ]; then
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DKESTRUNE_TSAN=ON -DKESTRUNE_BENCH=OFF >/dev/null
  cmake --build build/tsan --target concurrency_tests -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build/tsan -L concurrency -j "$jobs" --output-on-failure --no-tests=error
fi
