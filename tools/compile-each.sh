#!/usr/bin/env bash
# Compiles each source file of src/ on its own (-fsyntax-only) with the flags
# its library builds with, so that a file leaning on an include another file
# of its unity batch made shows up as an error. A developer tool, not part of
# ./test.sh.
#
#   tools/compile-each.sh                  every src/**/*.cpp
#   tools/compile-each.sh --headers        also every src/**/*.h on its own
#   tools/compile-each.sh --changed        only the files changed since main
#   tools/compile-each.sh src/desk/a.cpp   only the files named
#   -j N                                   parallel compiles (default 2)
#   --build DIR                            compile commands of DIR (default build/asan)
#   --root DIR                             another source tree (default: this one)
#
# The flags come from DIR/compile_commands.json; a missing one is made by
# configuring DIR as ./test.sh does. A file built in a unity batch takes the
# flags of its library's batch; one built alone takes its own. The pieces of
# the stream readers' kernel (headers naming KESTRUNE_STREAM_TARGET) are
# compiled only inside a stream_readers_<target>.cpp, after the includes it
# makes outside its target region, so they are not compiled alone.
set -euo pipefail
root="$(dirname "$0")/.."

build=build/asan
jobs=2
headers=0
changed=0
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --headers) headers=1 ;;
    --changed) changed=1 ;;
    --build) build="$2"; shift ;;
    --root) root="$2"; shift ;;
    -j) jobs="$2"; shift ;;
    -j*) jobs="${1#-j}" ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) files+=("$1") ;;
  esac
  shift
done
cd "$root"

if [ ! -f "$build/compile_commands.json" ]; then
  echo "configuring $build for its compile commands" >&2
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g" \
    -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BENCH=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
fi

if [ ${#files[@]} -eq 0 ]; then
  if [ "$changed" -eq 1 ]; then
    base=$(git merge-base HEAD main)
    mapfile -t files < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } |
      grep -E '^src/.*\.(cpp|h)$' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  else
    mapfile -t files < <(find src -name '*.cpp' | sort)
    if [ "$headers" -eq 1 ]; then mapfile -t -O "${#files[@]}" files < <(find src -name '*.h' | sort); fi
  fi
fi
if [ "$headers" -eq 0 ]; then
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep -E '\.cpp$' || true)
else
  mapfile -t files < <(for f in "${files[@]}"; do
    case "$f" in *.h) grep -q KESTRUNE_STREAM_TARGET "$f" || echo "$f" ;; *) echo "$f" ;; esac
  done)
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "no files to compile"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One shell line per file: cd to the entry's folder, then its compiler and
# flags with the output, the precompiled header and the source swapped for
# -fsyntax-only and the file itself (a header compiled as C++).
python3 - "$build/compile_commands.json" "$PWD" "$scratch" "${files[@]}" <<'PY'
import json, os, re, shlex, sys

commands_path, root, scratch, *files = sys.argv[1:]
try:
    with open(commands_path, encoding="utf-8") as source:
        entries = json.load(source)
    if not isinstance(entries, list) or not all(isinstance(e, dict) and "file" in e and "directory" in e
                                                and ("command" in e or "arguments" in e) for e in entries):
        raise ValueError("not a list of compile commands")
except (OSError, UnicodeDecodeError, ValueError) as error:
    sys.exit(f"cannot read {commands_path}: {error}")
by_file = {os.path.realpath(e["file"]): e for e in entries}
batch_of = {}
for e in entries:
    m = re.search(r"/src/unity/([^/]+)/[^/]+\.cpp$", e["file"])
    if m:
        batch_of.setdefault(m.group(1), e)

def words(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

def flags(entry):
    out, skip = [], False
    args = words(entry)
    for i, a in enumerate(args[1:], 1):
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-include", "-include-pch", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a.startswith(("-fpch-", "-Winvalid-pch", "-fsanitize", "-fno-sanitize")) or a.endswith(entry["file"]):
            continue
        out.append(a)
    return args[0], out

with open(os.path.join(scratch, "jobs"), "w") as jobs:
    for f in files:
        path = os.path.realpath(os.path.join(root, f))
        entry = by_file.get(path)
        if entry is None:
            parts = os.path.relpath(path, os.path.join(root, "src")).split(os.sep)
            entry = batch_of.get(parts[0]) if len(parts) > 1 else None
        if entry is None:
            with open(os.path.join(scratch, "uncommanded"), "a") as missing:
                missing.write(f + "\n")
            continue
        compiler, fl = flags(entry)
        lang = ["-x", "c++"] if f.endswith(".h") else []
        cmd = [compiler, *fl, "-fsyntax-only", *lang, path]
        jobs.write(f + "\t" + "cd " + shlex.quote(entry["directory"]) + " && " + shlex.join(cmd) + "\n")
PY

total=$(wc -l < "$scratch/jobs")
if [ -s "$scratch/uncommanded" ]; then
  sed 's/$/: no compile command (not built in this build folder?)/' "$scratch/uncommanded"
fi
echo "compiling $total files alone with -j $jobs"
export scratch
# shellcheck disable=SC2016
tr '\n' '\0' < "$scratch/jobs" | xargs -0 -P "$jobs" -I{} bash -c '
  line="$1"; file="${line%%$'"'"'\t'"'"'*}"; cmd="${line#*$'"'"'\t'"'"'}"
  log="$scratch/$(echo "$file" | tr / _).log"
  if ! bash -c "$cmd" >"$log" 2>&1; then echo "$file" >> "$scratch/failed"; fi
' _ {}

if [ -s "$scratch/uncommanded" ] && [ ! -s "$scratch/failed" ]; then
  echo "$(wc -l < "$scratch/uncommanded") files have no compile command"
  exit 1
fi
if [ -s "$scratch/failed" ]; then
  sort "$scratch/failed" | while read -r file; do
    echo "---- $file"
    grep -E 'error|note: .*(declared|include)' "$scratch/$(echo "$file" | tr / _).log" | head -8
  done
  echo "$(wc -l < "$scratch/failed") of $total files do not compile alone"
  exit 1
fi
echo "all $total files compile alone"
