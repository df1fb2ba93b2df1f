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
# - inside foundation and signals the rooms (first-level sub-folders) are
#   ordered as well:
#     foundation: text -> time -> net -> storage -> secrets -> settings
#     signals:    indicators -> bars -> calibration -> committee -> books
#   a file of src/ in a room includes its library's root headers, its own room
#   and rooms to its left; a header at the library's root includes no room
#   (a root .cpp may); every sub-folder of those two is a room of the list;
# - no include climbs out of its folder with "..", and no file includes a .cpp;
# - the desk's components (the list below) sit beside the Engine facade in
#   src/desk/: a component's files are desk/<name>.* and desk/<name>_*.*, its
#   face is desk/<name>.h and a *_records.h header of it holds plain records
#   anyone may share. A component includes neither the facade (desk/engine.h,
#   desk/engine_*_host.h) nor a component it does not use; its face is included by its own files,
#   the facade, the components that use it and tests; its other headers by
#   its own files and its own tests (tests/desk/<name>*) only.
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
    split("text time net storage secrets settings", rooms, " ")
    for (i in rooms) room_rank["foundation", rooms[i]] = i + 0
    split("indicators bars calibration committee books", rooms, " ")
    for (i in rooms) room_rank["signals", rooms[i]] = i + 0
    ordered["foundation"] = 1; ordered["signals"] = 1
    # Each component, then the components it may use.
    n_components = split("market_feed: desk_settings: fill_books: market_context: account_book: " \
      "order_router: broker_sync:order_router,fill_books,account_book " \
      "position_exits:order_router,broker_sync,fill_books,account_book,market_feed,market_context,desk_settings " \
      "symbol_pass:order_router,broker_sync,fill_books,account_book,market_feed,market_context,desk_settings,position_exits " \
      "manual_desk:order_router,broker_sync,fill_books,account_book,market_context,desk_settings", \
      entries, " ")
    for (i = 1; i <= n_components; ++i) {
      colon = index(entries[i], ":"); name = substr(entries[i], 1, colon - 1)
      component[i] = name
      n_uses = split(substr(entries[i], colon + 1), used, ",")
      for (j = 1; j <= n_uses; ++j) uses[name, used[j]] = 1
    }
    bad = 0
  }
  function check_rooms(   from, to) {
    from = (n > 3) ? part[3] : ""
    to = (h > 2) ? hpart[2] : ""
    if (from != "" && !((owner, from) in room_rank)) { report("room " from " of " owner " is not in the room order"); return }
    if (to == "") return
    if (!((owner, to) in room_rank)) { report("room " to " of " owner " is not in the room order"); return }
    if (from == "") {
      if (file ~ /\.h(pp)?$/) report("a root header of " owner " includes a room")
      return
    }
    if (room_rank[owner, to] > room_rank[owner, from]) report(owner " room " from " includes room " to ", a room to its right")
  }
  # The component a file of the desk folder belongs to, from its name
  # without the extension; "" for none.
  function component_of(stem,   i, name) {
    for (i = 1; i <= n_components; ++i) {
      name = component[i]
      if (stem == name || index(stem, name "_") == 1) return name
    }
    return ""
  }
  function check_components(   base, stem, mine, facade, target_stem, theirs) {
    base = part[n]; stem = base; sub(/\.[^.]*$/, "", stem)
    mine = (top == "src" && owner == "desk" && n == 3) ? component_of(stem) : ""
    facade = (top == "src" && owner == "desk" && n == 3 && stem ~ /^engine/)
    target_stem = hpart[2]; sub(/\.[^.]*$/, "", target_stem)
    if (target_stem == "engine" || target_stem ~ /^engine_.*_host$/) {
      if (mine != "") report("component " mine " includes the desk facade")
      return
    }
    theirs = component_of(target_stem)
    if (theirs == "" || theirs == mine || target_stem ~ /_records$/) return
    if (target_stem != theirs) {
      if (!(top == "tests" && owner == "desk" && index(base, theirs) == 1)) report("internal header of component " theirs " included from outside it")
      return
    }
    if (facade || in_tests || (mine != "" && ((mine, theirs) in uses))) return
    if (mine != "") report("component " mine " includes component " theirs ", which it does not use")
    else report("component " theirs " included outside the desk facade")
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
    if (target == "desk" && h == 2) check_components()

    if (header ~ /(^|\/)(detail|internal)\// || header ~ /_internal\.h(pp)?$/) {
      if (owner != target) report("internal header of " target " included from outside it")
      next
    }
    if (owner == "") next
    if (owner == target) {
      if (top == "src" && (owner in ordered)) check_rooms()
      next
    }
    if (level[target] > level[owner]) report(owner " includes " target ", a library to its right")
    else if (level[target] == level[owner]) report(owner " includes " target ", a library beside it")
  }
  END { exit bad }
'
