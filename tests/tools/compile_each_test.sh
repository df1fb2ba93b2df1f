#!/usr/bin/env bash
# Builds a small tree whose library compiles in a unity batch, with one file
# that leans on an include it never makes, and checks that
# tools/compile-each.sh names exactly that file (and a header like it);
# then hands it a broken compile_commands.json.
set -uo pipefail
script="$(cd "$(dirname "$0")/../../tools" && pwd)/compile-each.sh"
# shellcheck source=tool_test_support.sh
source "$(dirname "$0")/tool_test_support.sh"

put src/foo/good.cpp '#include <string>' 'std::string good() { return "x"; }'
put src/foo/leaning.cpp 'std::string leaning() { return "y"; }'
put src/foo/solid.h '#pragma once' '#include <vector>' 'std::vector<int> solid();'
put src/foo/leaning.h '#pragma once' 'std::vector<int> leaning_list();'
unity="$work/build/src/unity/foo/foo_0.cpp"
put build/src/unity/foo/foo_0.cpp \
  '#include "../../../../src/foo/good.cpp"' '#include "../../../../src/foo/leaning.cpp"'
put build/compile_commands.json \
  '[{"directory": "'"$work"'/build/src",' \
  ' "command": "c++ -I'"$work"'/src -std=c++20 -Wall -o CMakeFiles/foo.dir/unity/foo/foo_0.cpp.o -c '"$unity"'",' \
  ' "file": "'"$unity"'"}]'

out=$(bash "$script" --root "$work" --build build -j 2 2>&1)
status=$?
expect_status 1 "$status" sources
expect 'compiling 2 files alone' "$out"
expect '---- src/foo/leaning.cpp' "$out"
expect 'src/foo/leaning.cpp:1:' "$out"
expect 'error:' "$out"
expect '1 of 2 files do not compile alone' "$out"
refuse 'good.cpp' "$out"

out=$(bash "$script" --root "$work" --build build --headers 2>&1)
status=$?
expect_status 1 "$status" headers
expect '---- src/foo/leaning.h' "$out"
expect '2 of 4 files do not compile alone' "$out"
refuse 'solid.h' "$out"

out=$(bash "$script" --root "$work" --build build src/foo/good.cpp 2>&1)
status=$?
expect_status 0 "$status" "one good file"
expect 'all 1 files compile alone' "$out"

# A file of no library the commands know, and commands that do not read.
put src/bar/stray.cpp 'int stray() { return 1; }'
out=$(bash "$script" --root "$work" --build build src/bar/stray.cpp 2>&1)
status=$?
expect_status 1 "$status" "a file without flags"
expect 'src/bar/stray.cpp: no compile command' "$out"
printf '[{"directory": "/tmp", "comm' >"$work/build/compile_commands.json"
out=$(bash "$script" --root "$work" --build build 2>&1)
status=$?
expect_status 1 "$status" "torn compile commands"
expect 'cannot read build/compile_commands.json' "$out"
refuse 'Traceback' "$out"

finish compile-each
