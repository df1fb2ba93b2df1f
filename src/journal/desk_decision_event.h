#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/settings/settings_record.h"
#include "journal/decision_event.h"
#include "journal/decision_journal.h"
#include "market/market_records.h"
#include "signals/signal_records.h"

namespace kestrune {

// What the per-symbol pass hands the journal about its decision: the pass's
// own copies, read only and needed only through the call.
struct DecisionEventInputs {
    const SymbolState& row;
    std::string_view exec_block = {};  // the pass's entry or execution block code; empty when none
    const BookEvaluation& lead;
    const IndicatorSnapshot& trigger;  // the lead's trigger snapshot
    const SettingsRecord& settings;    // the lead's effective book settings
    const Quote& quote;
    std::string_view market_state = {};
    const BookEvaluation* peer = nullptr;  // a second book for comparison; none when null
    std::int64_t now_ms = 0;
};

// The order style and trail mode a decision record shows, read from the
// row's reasons: "join" when a reason joins the near side, else "cross" for
// a fresh entry that fires on a flat row; "fib_0.75" when a reason tightened
// the trail to 0.75 ATR, else "base" for a held position with a stop. Empty
// when none applies.
struct OrderStyleAndTrail {
    std::string order_style;
    std::string trail_mode;
};
OrderStyleAndTrail order_style_and_trail(const std::vector<std::string>& reasons, bool holding,
                                         double stop_price, std::string_view action, std::string_view window);

// The journal's snapshot of the decision; none when the row has no symbol,
// which the journal could not file.
std::optional<DecisionEvent> build_decision_event(const DecisionEventInputs& inputs);

// Hands the decision to the journal, which writes it when it changed: at
// once, or queued for the journal's flush_decisions() at the end of a desk
// pass. While journaling is off and the market is not exactly "open"
// nothing is built, so the pass pays for the event only when the journal can
// use it.
enum class DecisionWrite { now, queued };
Status journal_decision(DecisionJournal& journal, const DecisionEventInputs& inputs,
                        DecisionWrite write = DecisionWrite::now);

}  // namespace kestrune
