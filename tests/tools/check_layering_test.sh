#!/usr/bin/env bash
# Builds a small project tree with one include of each kind and checks that
# tools/check-layering.sh reports exactly the wrong ones, with file and line.
set -uo pipefail
script="$(cd "$(dirname "$0")/../../tools" && pwd)/check-layering.sh"
# shellcheck source=tool_test_support.sh
source "$(dirname "$0")/tool_test_support.sh"

put src/foundation/log.h '#pragma once'
put src/market/tradier/client.cpp \
  '#include "foundation/log.h"' \
  '#include "market/tradier/detail/frames.h"' \
  '#include "signals/zones.h"'
put src/market/tradier/detail/frames.h '#pragma once'
put src/signals/zones.cpp \
  '#include <vector>' \
  '#include "market/tradier/client.h"' \
  '#include "market/tradier/detail/frames.h"' \
  '#include "desk/engine.h"'
put src/orders/paper.cpp \
  '#include "desk_core/symbol_state.h"' \
  '#include "journal/trade_journal.h"' \
  '#include "support/fake_clock.h"' \
  '#include "../market/secret.h"'
put src/ui/window.cpp '#include "services/updater.h"' '#include "orders/paper.cpp"'
put src/main.cpp '#include "ui/window.h"'
put tests/signals/zones_test.cpp \
  '#include "indicator_fixtures.h"' \
  '#include "support/eventually.h"' \
  '#include "market/fake_brokers.h"' \
  '#include "signals/zones.h"' \
  '#include "desk_core/rules.h"'
# Rooms inside signals and foundation keep their order.
put src/signals/signal_records.h '#pragma once' '#include "signals/bars/range_bars.h"'
put src/signals/signal_records.cpp '#include "signals/books/playbooks.h"'
put src/signals/bars/range_bars.cpp \
  '#include "signals/signal_records.h"' \
  '#include "signals/indicators/zones.h"' \
  '#include "signals/bars/trigger_series.h"' \
  '#include "signals/committee/votes.h"'
put src/foundation/time/clock.cpp '#include "foundation/text/number_text.h"' '#include "foundation/settings/record.h"'
put src/foundation/attic/old.cpp '#include "foundation/log.h"'
put tests/signals/indicators/zones_test.cpp '#include "signals/books/playbooks.h"'
put tests/support/fake.h '#include "market/tradier/client.h"'
put bench/zones_bench.cpp '#include "signals/zones.h"' '#include "market/alpaca/internal/pacing.h"'
put fuzz/frames_fuzz.cpp '#include "market/tradier/frames_internal.h"'
# The desk's components: faces, internals, records and the facade.
put src/desk/broker_sync.cpp \
  '#include "desk/broker_sync.h"' \
  '#include "desk/broker_sync_protection.h"' \
  '#include "desk/order_router.h"' \
  '#include "desk/symbol_pass.h"' \
  '#include "desk/engine.h"' \
  '#include "desk/engine_sync_host.h"' \
  '#include "desk/engine_channel.h"' \
  '#include "desk/market_feed_tape.h"'
put src/desk/position_exits_send.cpp '#include "desk/symbol_pass_records.h"' '#include "desk/position_exits.h"'
put src/desk/engine_sync_host.cpp '#include "desk/broker_sync.h"' '#include "desk/broker_sync_protection.h"'
put src/desk/status_texts.cpp '#include "desk/fill_books.h"'
put src/ui/desk_tab.cpp '#include "desk/engine.h"' '#include "desk/market_feed.h"'
put tests/desk/broker_sync_test.cpp '#include "desk/broker_sync_protection.h"' '#include "desk/order_router.h"'
put tests/desk/fault_matrix_test.cpp '#include "desk/broker_sync_protection.h"'

expected="bench/zones_bench.cpp:2: internal header of market included from outside it: market/alpaca/internal/pacing.h
fuzz/frames_fuzz.cpp:1: internal header of market included from outside it: market/tradier/frames_internal.h
src/desk/broker_sync.cpp:4: component broker_sync includes component symbol_pass, which it does not use: desk/symbol_pass.h
src/desk/broker_sync.cpp:5: component broker_sync includes the desk facade: desk/engine.h
src/desk/broker_sync.cpp:6: component broker_sync includes the desk facade: desk/engine_sync_host.h
src/desk/broker_sync.cpp:8: internal header of component market_feed included from outside it: desk/market_feed_tape.h
src/desk/engine_sync_host.cpp:2: internal header of component broker_sync included from outside it: desk/broker_sync_protection.h
src/desk/status_texts.cpp:1: component fill_books included outside the desk facade: desk/fill_books.h
src/foundation/attic/old.cpp:1: room attic of foundation is not in the room order: foundation/log.h
src/foundation/time/clock.cpp:2: foundation room time includes room settings, a room to its right: foundation/settings/record.h
src/market/tradier/client.cpp:3: market includes signals, a library to its right: signals/zones.h
src/orders/paper.cpp:2: orders includes journal, a library beside it: journal/trade_journal.h
src/orders/paper.cpp:3: test support included outside tests: support/fake_clock.h
src/orders/paper.cpp:4: include climbs out of its folder: ../market/secret.h
src/signals/bars/range_bars.cpp:4: signals room bars includes room committee, a room to its right: signals/committee/votes.h
src/signals/signal_records.h:2: a root header of signals includes a room: signals/bars/range_bars.h
src/signals/zones.cpp:3: internal header of market included from outside it: market/tradier/detail/frames.h
src/signals/zones.cpp:4: signals includes desk, a library to its right: desk/engine.h
src/ui/desk_tab.cpp:2: component market_feed included outside the desk facade: desk/market_feed.h
src/ui/window.cpp:2: includes a source file: orders/paper.cpp
tests/desk/fault_matrix_test.cpp:1: internal header of component broker_sync included from outside it: desk/broker_sync_protection.h
tests/signals/zones_test.cpp:5: signals includes desk_core, a library to its right: desk_core/rules.h"

got=$("$script" "$work" | sort)
failures=0
if [ "$got" != "$expected" ]; then
  echo "FAIL: reports differ (want, got):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got")
  failures=1
fi
"$script" "$work" >/dev/null
if [ $? -ne 1 ]; then echo "FAIL: a tree with offences must exit 1"; failures=1; fi

rm -rf "$work/src/foundation/attic" "$work/src/desk" "$work/src/ui/desk_tab.cpp" "$work/tests/desk"
sed -i '$d' "$work/src/signals/signal_records.h" "$work/src/signals/bars/range_bars.cpp" "$work/src/foundation/time/clock.cpp"
rm -f "$work/src/signals/zones.cpp" "$work/src/orders/paper.cpp" "$work/src/ui/window.cpp" \
  "$work/bench/zones_bench.cpp" "$work/fuzz/frames_fuzz.cpp" "$work/src/market/tradier/client.cpp"
sed -i '$d' "$work/tests/signals/zones_test.cpp"
if ! out=$("$script" "$work"); then echo "FAIL: a clean tree is refused: $out"; failures=1; fi
if ! "$script" "$(mktemp -d -p "$work")" >/dev/null; then echo "FAIL: an empty tree is refused"; failures=1; fi

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
