#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs each for a short while, seeded with
# the recorded replies under tests/fixtures/.
#   tools/fuzz.sh              every target, 30 s each
#   tools/fuzz.sh 120          every target, 120 s each
#   tools/fuzz.sh 60 tradier_stream_fuzz
#   JOBS=3 tools/fuzz.sh          limit the parallel build
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/install-deps.sh

seconds=${1:-30}
shift || true

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DKESTRUNE_SANITIZE=ON -DKESTRUNE_FUZZ=ON -DKESTRUNE_TESTS=OFF -DKESTRUNE_BENCH=OFF >/dev/null
cmake --build build/fuzz --target fuzz_targets -j "${JOBS:-$(nproc)}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "== $target (${seconds}s)"
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
    "$corpus" tests/fixtures/
done
