#!/usr/bin/env bash
# Installs what is missing, builds the desk and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
# The same folder and settings as ./test.sh's Release build, which shares it.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target kestrune
exec build/release/src/kestrune "$@"
