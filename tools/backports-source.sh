#!/usr/bin/env bash
# Prints the apt source entry (deb822 form) that adds bookworm-backports from
# the same mirror that already serves bookworm in the given source files, so
# a machine behind its own mirror or proxy keeps using it. Prints nothing when
# a bookworm-backports entry is already there; exits 1 with a note on stderr
# when no entry serves bookworm.
#   tools/backports-source.sh /etc/apt/sources.list /etc/apt/sources.list.d/*
# Only the files apt itself reads count: sources.list and *.list in the
# one-line form, *.sources in the deb822 form.
set -euo pipefail

one_line=()
deb822=()
for file in "$@"; do
  [ -f "$file" ] || continue
  case "$file" in
    *.sources) deb822+=("$file") ;;
    */sources.list | *.list) one_line+=("$file") ;;
  esac
done

# Each reader prints "present" for a live backports entry, else the entry to
# add for the first live bookworm entry it meets.
read_one_line() {
  awk '
    function option_field(key,   n, parts, out, p) {
      if (key == "arch") return "Architectures"
      if (key == "lang") return "Languages"
      if (key == "target") return "Targets"
      if (key == "signed-by") return "Signed-By"
      n = split(key, parts, "-"); out = ""
      for (p = 1; p <= n; p++) out = out (p > 1 ? "-" : "") toupper(substr(parts[p], 1, 1)) substr(parts[p], 2)
      return out
    }
    /^[ \t]*deb[ \t]/ {
      line = $0; sub(/#.*/, "", line); sub(/^[ \t]*deb[ \t]+/, "", line)
      options = ""
      if (substr(line, 1, 1) == "[") {
        close_at = index(line, "]")
        if (close_at == 0) next
        options = substr(line, 2, close_at - 2); line = substr(line, close_at + 1)
      }
      n = split(line, words, /[ \t]+/); first = 1
      while (first <= n && words[first] == "") first++
      uri = words[first]; suite = words[first + 1]
      if (suite == "bookworm-backports") { print "present"; found = 1; exit }
      if (suite != "bookworm" || entry != "") next
      entry = "Types: deb\nURIs: " uri "\nSuites: bookworm-backports\nComponents: main"
      count = split(options, opts, /[ \t]+/)
      for (o = 1; o <= count; o++) {
        eq = index(opts[o], "=")
        if (eq == 0) continue
        entry = entry "\n" option_field(substr(opts[o], 1, eq - 1)) ": " substr(opts[o], eq + 1)
      }
    }
    END { if (!found && entry != "") print entry }
  ' "$@"
}

read_deb822() {
  awk '
    function flush(   i, kinds, suites, n, k, serves_deb, text) {
      if (fields == 0) return
      serves_deb = 0
      n = split(value["types"], kinds, /[ \t\n]+/)
      for (k = 1; k <= n; k++) if (kinds[k] == "deb") serves_deb = 1
      if (serves_deb && tolower(value["enabled"]) != "no") {
        n = split(value["suites"], suites, /[ \t\n]+/)
        for (k = 1; k <= n; k++) {
          if (suites[k] == "bookworm-backports") present = 1
          if (suites[k] == "bookworm" && entry == "") {
            text = ""
            for (i = 1; i <= fields; i++) {
              if (key[i] == "enabled") continue
              if (key[i] == "types") raw[i] = "Types: deb"
              else if (key[i] == "suites") raw[i] = "Suites: bookworm-backports"
              else if (key[i] == "components") raw[i] = "Components: main"
              text = text (text == "" ? "" : "\n") raw[i]
            }
            entry = text
          }
        }
      }
      fields = 0; split("", value); split("", key); split("", raw)
    }
    FNR == 1 { flush() }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { if (fields > 0) { raw[fields] = raw[fields] "\n" $0; value[key[fields]] = value[key[fields]] " " $0 } next }
    {
      colon = index($0, ":")
      if (colon == 0) next
      fields++
      key[fields] = tolower(substr($0, 1, colon - 1))
      value[key[fields]] = substr($0, colon + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", value[key[fields]])
      raw[fields] = $0
    }
    END {
      flush()
      if (present) print "present"
      else if (entry != "") print entry
    }
  ' "$@"
}

found=""
if [ ${#one_line[@]} -gt 0 ]; then found=$(read_one_line "${one_line[@]}"); fi
if [ "$found" != "present" ] && [ ${#deb822[@]} -gt 0 ]; then
  from_deb822=$(read_deb822 "${deb822[@]}")
  if [ "$from_deb822" = "present" ] || [ -z "$found" ]; then found=$from_deb822; fi
fi

if [ "$found" = "present" ]; then exit 0; fi
if [ -z "$found" ]; then
  cat >&2 <<'NOTE'
No apt source serves Debian bookworm, so bookworm-backports (needed for
libcurl 8) cannot be taken from the same mirror. Add your Debian mirror's
bookworm-backports suite by hand, for example as
/etc/apt/sources.list.d/bookworm-backports.sources:
  Types: deb
  URIs: <your Debian mirror, e.g. the one your other sources use>
  Suites: bookworm-backports
  Components: main
  Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
then run this script again.
NOTE
  exit 1
fi
printf '%s\n' "$found"
