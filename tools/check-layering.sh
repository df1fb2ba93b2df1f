#!/usr/bin/env bash
# Checks that the libraries depend one way. Every library sees the whole src/
# include root, so only this check keeps the arrows pointing left:
#   foundation -> market -> signals -> desk_core -> orders, journal, scout
#   -> desk -> services -> ui
# - a file of src/<lib>/ (any depth) or of tests/<lib>/ includes headers of
#   <lib> and of libraries to its left only (orders, journal and scout stand
#   side by side and do not include one another);
# - test support (tests/support/) is for tests, benchmarks and fuzzers only;
# - a library's internals (a detail/ or internal/ folder, a *_internal.h
#   header) are included from inside that library's own folders only;
# - no include climbs out of its folder with "..", and no file includes a .cpp.
# Prints each offending include as file:line and exits 1 when there is one.
#   tools/check-layering.sh [project folder]
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

folders=()
for folder in src tests bench fuzz; do
  if [ -d "$folder" ]; then folders+=("$folder"); fi
done
[ ${#folders[@]} -gt 0 ] || exit 0

{ grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${folders[@]}" || true; } |
awk '
  BEGIN {
    split("foundation market signals desk_core orders journal scout desk services ui", names, " ")
    split("0 1 2 3 4 4 4 5 6 7", levels, " ")
    for (i in names) level[names[i]] = levels[i] + 0
    bad = 0
  }
  function report(why) {
    printf "%s:%s: %s: %s\n", file, line, why, header
    bad = 1
  }
  {
    # grep gives file:line:text; file names hold no ":" here.
    first = index($0, ":"); file = substr($0, 1, first - 1)
    rest = substr($0, first + 1); second = index(rest, ":")
    line = substr(rest, 1, second - 1); text = substr(rest, second + 1)
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", text)
    quote = substr(text, 1, 1); closer = (quote == "<") ? ">" : "\""
    text = substr(text, 2); end = index(text, closer)
    if (end == 0) next
    header = substr(text, 1, end - 1)

    # Where the including file sits: its top folder and, under src/ or
    # tests/, the library folder it belongs to.
    n = split(file, part, "/")
    top = part[1]; owner = ""
    if ((top == "src" || top == "tests") && n > 2 && (part[2] in level)) owner = part[2]
    in_tests = (top == "tests" || top == "bench" || top == "fuzz")

    if (header ~ /(^|\/)\.\.(\/|$)/) { report("include climbs out of its folder"); next }
    if (header ~ /\.(cpp|cc)$/) { report("includes a source file"); next }

    h = split(header, hpart, "/")
    if (h < 2) next
    target = hpart[1]
    if (target == "support") {
      if (!in_tests) report("test support included outside tests")
      next
    }
    if (!(target in level)) next

    if (header ~ /(^|\/)(detail|internal)\// || header ~ /_internal\.h(pp)?$/) {
      if (owner != target) report("internal header of " target " included from outside it")
      next
    }
    if (owner == "" || owner == target) next
    if (level[target] > level[owner]) report(owner " includes " target ", a library to its right")
    else if (level[target] == level[owner]) report(owner " includes " target ", a library beside it")
  }
  END { exit bad }
'
