#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "market/order_side.h"
#include "signals/entry_action.h"

namespace kestrune {

// Which gates refused an entry in one pass: the first code with its message
// and at most kMaxFurtherGateCodes later codes.
struct GateTrace {
    std::string first_code;
    std::string first_message;
    std::vector<std::string> further_codes;
};

inline constexpr std::size_t kMaxFurtherGateCodes = 8;

// Records a failed gate: the first one takes the first code; a later code
// other than the first is kept while there is room.
void gate_trace_add(GateTrace& trace, const std::string& code, const std::string& message);

// What decides whether a flat row may enter on its lead book this pass.
struct EntryCandidacyInput {
    BookKind lead = BookKind::swing_long;
    bool lead_on = false;      // the lead book is switched on
    bool lead_fires = false;   // BUY or SAFE with a size
    bool lead_day = false;     // the lead is a day book
    bool entry_window = false; // not holding and the market text "open"
    bool holding = false;
    std::int32_t qty = 0;
    bool has_pending_order = false;
    std::optional<OrderSide> pending_side;
    bool row_day_entry = false;
    // The row's entry readiness for the lead verdict, asked with the
    // other-book flag (SymbolState::long_entry_ready / short_entry_ready).
    bool long_ready = false;
    bool short_ready = false;
};

struct EntryCandidacy {
    bool other_book_order = false;  // a working entry of the other kind of book
    bool candidate = false;
    bool long_signal = false;
    bool short_signal = false;
};

// Whether the row computes as other-book-order working; the readiness flags
// of the input must be asked with it.
bool entry_other_book_order(const EntryCandidacyInput& in);
EntryCandidacy entry_candidacy(const EntryCandidacyInput& in);

// Everything the entry gates read, gathered by the pass before they run.
struct EntryGateInput {
    bool long_signal = false;
    bool short_signal = false;

    // The lead.
    BookKind lead = BookKind::swing_long;
    EntryAction action = EntryAction::pass;
    double signed_score = 0;
    bool permission = false;
    bool lead_tape_day = false;      // the lead tape's day flag
    bool lead_tape_holding = false;  // the lead tape was built while a lot was open
    std::string tape_strategy;
    double entry_s_long = 0.35;   // the lead settings'
    double entry_s_short = -0.35;
    std::int32_t max_entries_per_day = 0;  // the lead settings'
    std::string macro_long_bear;           // macro_long_bear_text of the lead settings
    std::int32_t entries_today = 0;        // entries the lead book made this Eastern day
    std::array<bool, kBookCount> book_on{};
    std::array<bool, kBookCount> book_fires{};

    // Account modes (desk record and Engine figures).
    bool cash_account = false;
    bool margin_account = false;
    std::int32_t cash_max_open = 1;
    std::int32_t open_count = 0;
    double settled_cash = 0;
    bool settled_cash_unknown = false;
    double equity = 0;
    double cash = 0;
    double margin_call = 0;
    double unused_equity = 0;

    // Desk risk.
    std::string regime_name;
    double daily_loss_limit_pct = 0;
    double session_equity = 0;
    bool daily_loss_limit_hit = false;
    std::string sector;  // the symbol's sector ETF; empty when not known
    bool sector_lagging = false;
    bool market_open = false;  // the market text is "open"
    bool quote_fresh = false;
    std::int32_t max_sector_positions = 0;
    std::int32_t sector_position_count = 0;

    // Re-entry.
    std::int32_t reentry_cooldown_min = 0;
    std::int64_t now_ms = 0;
    std::int64_t reentry_blocked_until_ms = 0;
    bool one_shot_after_stop = false;
    bool reentry_closed_for_day = false;
    bool holding = false;
    std::string last_exit_reason;
    std::int32_t session_round_trips = 0;

    // Day trades.
    bool pdt_protection = false;
    std::int32_t day_trades_used = 0;
    bool day_trades_unknown = false;
    std::int32_t pdt_max_day_trades = 3;

    // The working order and the clock.
    bool other_book_order = false;
    bool row_day_entry = false;
    std::string pending_side;  // order_side_text of the working order
    double pending_limit_price = 0;
    bool after_day_cutoff = false;  // 15:40 Eastern or later
    bool tradable_now = false;      // phase open, or market hours not enforced
};

struct EntryGateOutcome {
    GateTrace trace;
    std::vector<std::string> reasons;  // one line per failed gate, in order
    bool long_signal = false;          // what is left after the gates
    bool short_signal = false;
    bool ticket_blocked = false;       // gates 15 to 19 ended the entry path
    bool cancel_opening_order = false; // the cash-session gate: pull the working entry
};

// The entry gates 1 to 19 in their order. The ticket gates (sizing, the
// desk lock, arming) come with the entry plan: ticket_gates.
EntryGateOutcome run_entry_gates(const EntryGateInput& in);

// A candidate without a signal: the tape side or the entry lock says why.
struct SignalMissingInput {
    bool entry_lock = false;
    bool lead_short = false;
    std::string tape_side;
};
void trace_missing_signal(GateTrace& trace, const SignalMissingInput& in);

// The gates at the ticket, after the entry plan is sized: the sizing code
// (empty when the sizing gave shares), the desk lock and the arming switch.
struct TicketGateInput {
    std::string sizing_code;     // "size_buying_power", "adv_cap", ...
    std::string sizing_message;  // its reason line
    bool orders_armed = false;
    std::string desk_lock_reason;  // empty when orders may go out
    bool plan_ready = false;
};
// Adds the failing ticket gate to the trace and its line to `reasons`;
// true when the ticket may go out.
bool ticket_gates(const TicketGateInput& in, GateTrace& trace, std::vector<std::string>& reasons);

}  // namespace kestrune
