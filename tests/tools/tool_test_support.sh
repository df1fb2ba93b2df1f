# Shared by the tools' own checks (sourced, not run): a scratch tree that
# goes when the check ends, files written into it, and checks of a tool's
# output that count what failed.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

put() {  # put FILE LINE...: writes the lines into $work/FILE
  mkdir -p "$work/$(dirname "$1")"
  local file=$1
  shift
  printf '%s\n' "$@" >"$work/$file"
}

expect() {  # expect TEXT OUTPUT: the output holds the text
  if ! grep -qF -- "$1" <<<"$2"; then
    echo "missing: $1"
    echo "in:"
    sed 's/^/    /' <<<"$2"
    failures=$((failures + 1))
  fi
}

refuse() {  # refuse TEXT OUTPUT: the output does not hold the text
  if grep -qF -- "$1" <<<"$2"; then
    echo "unexpected: $1"
    failures=$((failures + 1))
  fi
}

expect_status() {  # expect_status WANT GOT WHAT
  if [ "$2" -ne "$1" ]; then
    echo "$3: exit $2, not $1"
    failures=$((failures + 1))
  fi
}

finish() {  # finish NAME: the check's verdict and exit status
  if [ "$failures" -ne 0 ]; then
    echo "$failures checks of $1 failed"
    exit 1
  fi
  echo "$1 checks passed"
}
