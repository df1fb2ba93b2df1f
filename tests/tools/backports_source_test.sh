#!/usr/bin/env bash
# Checks tools/backports-source.sh against apt source files of the forms a
# machine may have: it must reuse the mirror serving bookworm, keep the
# entry's key, skip disabled and source-only entries, and refuse clearly when
# nothing serves bookworm.
set -uo pipefail
script="$(dirname "$0")/../../tools/backports-source.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME STATUS EXPECTED_OUTPUT FILE...
expect() {
  local name=$1 want_status=$2 want=$3
  shift 3
  local got status
  got=$("$script" "$@" 2>"$work/stderr")
  status=$?
  if [ "$status" -ne "$want_status" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: status $status (want $want_status)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got")
    failures=$((failures + 1))
  fi
  if [ "$want_status" -ne 0 ] && ! grep -q "bookworm-backports" "$work/stderr"; then
    echo "FAIL $name: the refusal does not say what to add"
    failures=$((failures + 1))
  fi
}

cat >"$work/sources.list" <<'SRC'
# deb http://commented.invalid/debian bookworm main
deb-src http://source-only.invalid/debian bookworm main
deb [arch=amd64 signed-by=/etc/apt/keyrings/local.gpg] http://mirror.invalid/debian bookworm main contrib
deb http://mirror.invalid/debian-security bookworm-security main
SRC
expect "one-line entry with options" 0 "Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm-backports
Components: main
Architectures: amd64
Signed-By: /etc/apt/keyrings/local.gpg" "$work/sources.list"

cat >"$work/a.sources" <<'SRC'
Types: deb
URIs: http://updates.invalid/debian
Suites: bookworm-updates
Components: main
SRC
cat >"$work/b.sources" <<'SRC'
Types: deb
Enabled: no
URIs: http://disabled.invalid/debian
Suites: bookworm
Components: main

Types: deb deb-src
# a comment inside the stanza
URIs: mirror+file:/etc/apt/mirrors/debian.list
Suites: bookworm bookworm-updates
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ
 -----END PGP PUBLIC KEY BLOCK-----
SRC
expect "deb822 stanza across files, disabled one skipped" 0 "Types: deb
URIs: mirror+file:/etc/apt/mirrors/debian.list
Suites: bookworm-backports
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZ
 -----END PGP PUBLIC KEY BLOCK-----" "$work/a.sources" "$work/b.sources"

cat >"$work/backports.sources" <<'SRC'
Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm-backports
Components: main
SRC
expect "backports already present" 0 "" "$work/sources.list" "$work/b.sources" "$work/backports.sources"

printf 'deb http://other.invalid/debian trixie main\n' >"$work/trixie.list"
printf 'deb http://ignored.invalid/debian bookworm main\n' >"$work/ignored.list.disabled"
expect "nothing serves bookworm" 1 "" "$work/trixie.list" "$work/ignored.list.disabled" "$work/missing.sources"
expect "no source files at all" 1 ""

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
