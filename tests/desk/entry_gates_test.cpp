/*
 * Checks the rules that decide whether a new position may be opened, by calling them directly on
 * hand-filled inputs without a desk, broker or real clock. Two baseline inputs pass the entry
 * gates, and each row of a shared table changes a few fields of one of them and states the
 * expected outcome. Two tests run that whole table, so a new row must satisfy both. The others
 * cover the order of the gates, the limits of the trace that records refusals, the gates on the
 * ticket itself, and how a signal and a candidate arise from the state of the books.
 */
#include "desk/entry_gates.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A long BUY that every gate lets through: a known regime, a session anchor,
// a fresh quote in the open market, no cap reached.
EntryGateInput open_long() {
    EntryGateInput in;
    in.long_signal = true;
    in.lead = BookKind::swing_long;
    in.action = EntryAction::buy;
    in.signed_score = 0.6;
    in.permission = true;
    in.tape_strategy = "Buy The Dip Uptrend";
    in.regime_name = "BULL_QUIET";
    // A limit above zero makes the session anchor below necessary: with session_equity at 0 the
    // entry is refused, but with both at 0 it passes.
    in.daily_loss_limit_pct = 2;
    in.session_equity = 100'000;
    in.market_open = true;
    in.quote_fresh = true;
    // The cap counts names already open, so a count of 2 is already refused; the new entry would
    // be the third.
    in.max_sector_positions = 2;
    in.reentry_cooldown_min = 120;
    // A fixed time, so the cooldown cases do not depend on the machine's clock.
    in.now_ms = 1'750'084'200'000;
    in.pdt_max_day_trades = 3;
    in.tradable_now = true;
    in.settled_cash = 50'000;
    in.equity = 100'000;
    in.cash = 100'000;
    in.unused_equity = 100'000;
    // Both long books are on but only one fires. That does no harm on a first entry; once
    // session_round_trips is above zero, re-entry wants both to fire, which is how dual_fire_long
    // is refused. Switching one book off lifts that demand.
    in.book_on = {true, false, true, false};
    in.book_fires = {true, false, false, false};
    return in;
}

// The mirror of open_long, built from it so that caps, time and account figures stay equal. Lead,
// score, strategy, regime and books change sides, while action keeps its value. In book_on and
// book_fires the short books take the second and fourth places, the long ones the first and third.
EntryGateInput open_short() {
    EntryGateInput in = open_long();
    in.long_signal = false;
    in.short_signal = true;
    in.lead = BookKind::swing_short;
    in.signed_score = -0.6;
    in.tape_strategy = "Sell The Rip Downtrend";
    in.regime_name = "BEAR_VOLATILE";
    in.book_on = {false, true, false, true};
    in.book_fires = {false, true, false, false};
    return in;
}

// One row of the table. A refusal takes one of two forms: the gate clears the signal and leaves
// ticket_blocked false, or it keeps the signal and sets ticket_blocked. A row that passes keeps
// its signal, is not blocked and has an empty first_code.
struct GateCase {
    std::string name;
    // A function rather than a stored input, so that each test that walks the table gets a freshly
    // built one.
    std::function<EntryGateInput()> make;
    std::string first_code;
    // Empty in each row, because a row is meant to trip a single gate; GateTrace has its own test
    // for further codes.
    std::vector<std::string> further_codes;
    bool long_left = false;
    bool short_left = false;
    bool ticket_blocked = false;
    std::string first_reason;  // empty: not checked
};

// Several rows come in pairs that fix a boundary. A cooldown ending 1 ms after now refuses, one
// ending exactly now passes. A stale quote refuses in an open market but not in a closed one. An
// empty regime name is treated like UNKNOWN. A lagging sector and the bear-market block stop longs
// and spare shorts. Entries and day trades are refused when the count equals the limit, as with 2
// of 2 entries.
std::vector<GateCase> gate_cases() {
    return {
        {"passes", open_long, "", {}, true, false, false, ""},
        {"cash_short", [] { auto in = open_short(); in.cash_account = true; return in; },
         "cash_account_gate", {}, false, false, false, "Cash account \u2014 shorts are off."},
        {"cash_and_margin_runs_cash_only",
         [] { auto in = open_long(); in.cash_account = in.margin_account = true; in.settled_cash = 0; return in; },
         "cash_account_gate", {}, false, false, false, ""},
        {"margin_safe", [] { auto in = open_long(); in.margin_account = true; in.action = EntryAction::safe; return in; },
         "margin_account_gate", {}, false, false, false, ""},
        {"regime_unknown", [] { auto in = open_long(); in.regime_name = "UNKNOWN"; return in; },
         "regime_unknown", {}, false, false, false, "Regime is unknown - no new entry"},
        {"regime_empty", [] { auto in = open_long(); in.regime_name.clear(); return in; },
         "regime_unknown", {}, false, false, false, ""},
        {"no_anchor", [] { auto in = open_long(); in.session_equity = 0; return in; },
         "no_session_anchor", {}, false, false, false, "Waiting for the market date before new entries"},
        {"no_anchor_without_limit",
         [] { auto in = open_long(); in.session_equity = 0; in.daily_loss_limit_pct = 0; return in; },
         "", {}, true, false, false, ""},
        {"daily_loss", [] { auto in = open_long(); in.daily_loss_limit_hit = true; return in; },
         "daily_loss_limit", {}, false, false, false,
         "Daily loss limit (2.00% session P&L) \u2014 no new entries"},
        {"sector_lagging_long", [] { auto in = open_long(); in.sector_lagging = true; in.sector = "XLK"; return in; },
         "sector_lagging", {}, false, false, false,
         "Sector lagging and below 20d \u2014 new longs blocked (shorts unchanged)"},
        {"sector_lagging_spares_shorts", [] { auto in = open_short(); in.sector_lagging = true; return in; },
         "", {}, false, true, false, ""},
        {"macro_bear_long",
         [] { auto in = open_long(); in.macro_long_bear = "block"; in.regime_name = "BEAR_VOLATILE"; return in; },
         "macro_bear_regime", {}, false, false, false, ""},
        {"macro_bear_spares_shorts", [] { auto in = open_short(); in.macro_long_bear = "block"; return in; },
         "", {}, false, true, false, ""},
        {"stale_quote", [] { auto in = open_long(); in.quote_fresh = false; return in; },
         "stale_quote", {}, false, false, false, "Quote is older than 15 seconds \u2014 no new entry"},
        {"stale_quote_closed_market",
         [] { auto in = open_long(); in.quote_fresh = false; in.market_open = false; return in; },
         "", {}, true, false, false, ""},
        {"sector_cap", [] { auto in = open_long(); in.sector_position_count = 2; in.sector = "XLF"; return in; },
         "sector_position_cap", {}, false, false, false, "Sector XLF already has 2 names open - cap is 2"},
        {"sector_cap_no_sector", [] { auto in = open_long(); in.sector_position_count = 3; return in; },
         "sector_position_cap", {}, false, false, false, "Sector group already has 3 names open - cap is 2"},
        {"cooldown", [] { auto in = open_long(); in.reentry_blocked_until_ms = in.now_ms + 1; return in; },
         "reentry_cooldown", {}, false, false, false,
         "Re-entry cooldown \u2014 no new entry until stop-class exit ages out (120 min)"},
        {"cooldown_over", [] { auto in = open_long(); in.reentry_blocked_until_ms = in.now_ms; return in; },
         "", {}, true, false, false, ""},
        {"stopped_today",
         [] { auto in = open_long(); in.one_shot_after_stop = true; in.reentry_closed_for_day = true; return in; },
         "reentry_stopped_today", {}, false, false, false, ""},
        {"dual_fire_long", [] { auto in = open_long(); in.session_round_trips = 1; return in; },
         "reentry_needs_dual_fire", {}, false, false, false,
         "Re-entry blocked \u2014 need day_long and swing_long both FIRE (combined desk)"},
        {"dual_fire_not_needed_with_one_book",
         [] { auto in = open_long(); in.session_round_trips = 1; in.book_on = {true, false, false, false}; return in; },
         "", {}, true, false, false, ""},
        {"dual_fire_short", [] { auto in = open_short(); in.session_round_trips = 2; return in; },
         "reentry_needs_dual_fire", {}, false, false, false,
         "Re-entry blocked \u2014 need day_short and swing_short both FIRE (combined desk)"},
        {"entry_cap", [] { auto in = open_long(); in.max_entries_per_day = 2; in.entries_today = 2; return in; },
         "max_entries_per_day", {}, false, false, false,
         "Daily entry cap \u2014 this book has opened its limit for the session"},
        {"pdt_reserve",
         [] { auto in = open_long(); in.pdt_protection = true; in.lead_tape_day = true; in.day_trades_used = 3; return in; },
         "pdt_reserve", {}, false, false, false, ""},
        {"other_book_order",
         [] {
             auto in = open_long();
             in.other_book_order = true;
             // The lead is swing_long, so marking the row's entry as a day entry makes the working
             // order the other book's, and the message names the day book.
             in.row_day_entry = true;
             in.pending_side = "buy";
             // Three decimals on purpose: the expected message shows the price rounded to two,
             // 12.35.
             in.pending_limit_price = 12.345;
             return in;
         },
         "other_book_order_working", {}, true, false, true,
         "swing_long fired \u2014 the day book's buy limit at 12.35 is working; one ticket per symbol"},
        {"day_cutoff", [] { auto in = open_long(); in.lead_tape_day = true; in.after_day_cutoff = true; return in; },
         "day_entry_cutoff", {}, true, false, true, "No new day entries after 15:40 ET"},
        {"holding_score", [] { auto in = open_long(); in.lead_tape_holding = true; return in; },
         "holding_score_stale", {}, true, false, true, ""},
        {"pdt_limit",
         [] {
             auto in = open_long();
             // The lead has to be a day book here. The pdt_reserve row uses the same 3 of 3 day
             // trades with a swing lead and a day tape; there the signal is cleared, while here it
             // survives and only the ticket is blocked.
             in.lead = BookKind::day_long;
             in.pdt_protection = true;
             in.day_trades_used = 3;
             return in;
         },
         "pdt_limit", {}, true, false, true, "PDT protection: 3/3 day trades in 5 business days \u2014 no new entry"},
        {"outside_session_long",
         [] { auto in = open_long(); in.tradable_now = false; in.tape_strategy = "Fade Rally"; return in; },
         "outside_cash_session", {}, true, false, true, "Day-only setup \u2014 wait for the cash open"},
        {"outside_session_short",
         [] { auto in = open_short(); in.tradable_now = false; in.tape_strategy = "Fade Rally"; return in; },
         "outside_cash_session", {}, false, true, true, "Fade Rally is cash-session only \u2014 no overnight short"},
        {"overnight_long_that_may_hold", [] { auto in = open_long(); in.tradable_now = false; return in; },
         "", {}, true, false, false, ""},
    };
}

TEST(EntryGates, EachGateRecordsItsCodeAndClearsWhatItConcerns) {
    for (const GateCase& c : gate_cases()) {
        const EntryGateOutcome out = run_entry_gates(c.make());
        EXPECT_EQ(out.trace.first_code, c.first_code) << c.name;
        EXPECT_EQ(out.trace.further_codes, c.further_codes) << c.name;
        EXPECT_EQ(out.long_signal, c.long_left) << c.name;
        EXPECT_EQ(out.short_signal, c.short_left) << c.name;
        EXPECT_EQ(out.ticket_blocked, c.ticket_blocked) << c.name;
        // A refusal gives exactly one reason and a pass gives none, so a gate that added a second
        // text would fail here even with the right code.
        EXPECT_EQ(out.reasons.size(), c.first_code.empty() ? 0U : 1U) << c.name;
        if (!c.first_reason.empty()) {
            // Stops the test before front is called, which is undefined on an empty vector.
            ASSERT_FALSE(out.reasons.empty()) << c.name;
            EXPECT_EQ(out.reasons.front(), c.first_reason) << c.name;
        }
        // Without a code the right side is true, so the message must be empty as well: no text may
        // stand in the trace without its code.
        EXPECT_EQ(out.trace.first_message.empty(), c.first_code.empty() || out.trace.first_message.empty()) << c.name;
    }
}

TEST(EntryGates, OnlyTheCashSessionGateCancelsTheWorkingOrder) {
    for (const GateCase& c : gate_cases()) {
        // Compares two truth values, so it checks both directions: the two outside_session rows
        // must ask for the cancel, and the other rows must not, including those that also block
        // the ticket, such as day_cutoff.
        EXPECT_EQ(run_entry_gates(c.make()).cancel_opening_order, c.first_code == "outside_cash_session") << c.name;
    }
}

TEST(EntryGates, AGateThatClearsTheSignalStopsEveryLaterGate) {
    // Stale regime, stale quote, full sector and a cooldown: only the first
    // counts, because no signal is left for the others.
    EntryGateInput in = open_long();
    // Each of these four changes would be refused on its own, so the single code that comes back
    // shows which gate runs first.
    in.regime_name = "UNKNOWN";
    in.quote_fresh = false;
    in.sector_position_count = 5;
    in.reentry_blocked_until_ms = in.now_ms + 60'000;
    const EntryGateOutcome out = run_entry_gates(in);
    EXPECT_EQ(out.trace.first_code, "regime_unknown");
    EXPECT_TRUE(out.trace.further_codes.empty());
    EXPECT_EQ(out.reasons.size(), 1U);
    // The trace has its own wording, separate from the text in reasons, which for this gate is
    // "Regime is unknown - no new entry".
    EXPECT_EQ(out.trace.first_message, "SPY regime not hydrated");
}

TEST(EntryGates, NoSignalTestsNoGate) {
    EntryGateInput in = open_long();
    in.long_signal = false;
    // Would be refused as regime_unknown if a signal were present, so the empty trace shows that
    // the gates were not applied.
    in.regime_name = "UNKNOWN";
    const EntryGateOutcome out = run_entry_gates(in);
    EXPECT_TRUE(out.trace.first_code.empty());
    EXPECT_TRUE(out.reasons.empty());
}

TEST(GateTrace, KeepsEightFurtherCodesAndNeverRepeatsTheFirst) {
    GateTrace trace;
    gate_trace_add(trace, "a", "first");
    // Adding the first code again changes nothing: the message stays "first", and the code does
    // not move into the further ones.
    gate_trace_add(trace, "a", "again");
    // Ten more codes are offered, c0 to c9. The first eight are kept in order, and c8 and c9 are
    // dropped without replacing earlier ones.
    for (int i = 0; i < 10; ++i) gate_trace_add(trace, "c" + std::to_string(i), "m");
    EXPECT_EQ(trace.first_code, "a");
    EXPECT_EQ(trace.first_message, "first");
    ASSERT_EQ(trace.further_codes.size(), kMaxFurtherGateCodes);
    EXPECT_EQ(trace.further_codes.front(), "c0");
    EXPECT_EQ(trace.further_codes.back(), "c7");
}

TEST(TicketGates, SizingThenDeskLockThenArming) {
    struct Case {
        TicketGateInput in;
        bool passes;
        std::string code;
        std::string reason;
    };
    // The rows fix the order. A sizing code is passed on with its own text. The lock text refuses
    // only while the third value is true: in the fourth row it is set as well, yet the answer is
    // desk_not_armed. That answer needs the last value to be true; with both flags false, as in
    // the last row, the ticket passes.
    const std::vector<Case> cases = {
        {{"", "", true, "", true}, true, "", ""},
        {{"adv_cap", "Too large for the day's volume", true, "", true}, false, "adv_cap",
         "Too large for the day's volume"},
        {{"", "", true, "interface closing", true}, false, "desk_lock",
         "Desk lock \u2014 interface closing; entry not sent"},
        {{"", "", false, "interface closing", true}, false, "desk_not_armed",
         "Setup ready \u2014 Start trading to rest the day-limit"},
        {{"", "", false, "", false}, true, "", ""},
    };
    for (const Case& c : cases) {
        // A new trace and list for each case, because ticket_gates writes into the caller's. A
        // shared trace would hold on to the first code, adv_cap, for the cases after it.
        GateTrace trace;
        std::vector<std::string> reasons;
        EXPECT_EQ(ticket_gates(c.in, trace, reasons), c.passes) << c.code;
        EXPECT_EQ(trace.first_code, c.code);
        // An empty list is read as an empty text, so passing cases can be compared without calling
        // front on nothing.
        EXPECT_EQ(reasons.empty() ? std::string() : reasons.front(), c.reason);
    }
}

TEST(EntryCandidacy, SignalsFollowTheLeadBookAndTheOtherBooksOrder) {
    EntryCandidacyInput in;
    in.lead = BookKind::day_long;
    in.lead_on = true;
    in.lead_fires = true;
    in.lead_day = true;
    in.entry_window = true;
    in.long_ready = true;
    // The simplest yes: the lead book is on and fires, the window is open and the long side is
    // ready. The steps below change this same input, so their order matters.
    EntryCandidacy out = entry_candidacy(in);
    EXPECT_TRUE(out.candidate);
    EXPECT_TRUE(out.long_signal);
    EXPECT_FALSE(out.short_signal);

    // A swing entry works on the row: a day lead may still be a candidate.
    in.has_pending_order = true;
    // lead_day is true and row_day_entry false, so the working buy belongs to the other kind of
    // book. It is reported but does not end the candidacy.
    in.pending_side = OrderSide::buy;
    in.row_day_entry = false;
    out = entry_candidacy(in);
    EXPECT_TRUE(out.other_book_order);
    EXPECT_TRUE(out.candidate);
    // Its own kind's order: not a candidate.
    in.row_day_entry = true;
    out = entry_candidacy(in);
    EXPECT_FALSE(out.other_book_order);
    EXPECT_FALSE(out.candidate);

    // Copied from the state with its own order working, so that order is removed first; the closed
    // window is then the only thing that can refuse the candidate.
    EntryCandidacyInput closed = in;
    closed.has_pending_order = false;
    closed.entry_window = false;
    out = entry_candidacy(closed);
    EXPECT_FALSE(out.candidate);
    EXPECT_TRUE(out.long_signal);  // the overnight plan may still read it

    // A lead book that is switched off gives no signal at all, unlike a closed window, which only
    // ends the candidacy.
    EntryCandidacyInput off = closed;
    off.lead_on = false;
    EXPECT_FALSE(entry_candidacy(off).long_signal);
}

// Three inputs, three outcomes: the first flag alone gives same_trigger_lock, the second with an
// empty side gives tape_side_mismatch, and the second with "short" records nothing. Each uses its
// own trace, since a trace keeps its first code.
TEST(EntryCandidacy, AMissingSignalSaysWhy) {
    GateTrace lock;
    trace_missing_signal(lock, {true, false, "long"});
    EXPECT_EQ(lock.first_code, "same_trigger_lock");
    GateTrace side;
    trace_missing_signal(side, {false, true, ""});
    EXPECT_EQ(side.first_code, "tape_side_mismatch");
    // The side named here cannot come from the text passed in, which is empty.
    EXPECT_EQ(side.first_message, "tape side long");
    GateTrace none;
    trace_missing_signal(none, {false, true, "short"});
    EXPECT_TRUE(none.first_code.empty());
}

}  // namespace
}  // namespace kestrune
