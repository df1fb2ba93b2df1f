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

# The fuzzers need clang and its runtime, which the desk itself does not:
# installed here rather than on every machine that only builds and tests.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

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
