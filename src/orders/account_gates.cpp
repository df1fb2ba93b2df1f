/*
 * Decides whether an account may take a new entry, going by figures the caller has already
 * gathered. Each gate runs its checks in a fixed order and returns at the first one that fails, so
 * the message names the earliest reason and not every reason that applies. The gates keep no state
 * and do not call one another: a caller that needs both the account rule and the day-trade rule
 * has to ask for each.
 */
#include "orders/account_gates.h"

#include <algorithm>

namespace kestrune {
namespace {

constexpr double kMinSettledCash = 1.0;
constexpr double kMinMarginEquity = 2000;
// Cash down to one dollar below zero does not count as borrowing: -0.80 passes the margin gate,
// -1.50 blocks.
constexpr double kBorrowingCash = -1;
constexpr double kMinUnusedEquity = 1.0;
constexpr double kLastSlotScore = 0.50;

// Comparisons are written so that a figure that is not a number blocks.
GateResult pass() { return {}; }
GateResult block(std::string message) { return {false, std::move(message)}; }

// A full short signal carries buy as well; the direction comes from short_entry alone.
bool full_signal(const AccountGateInputs& in) { return in.action == EntryAction::buy; }
// The cap is never taken below 1, so a cap of 0 still lets in the first stock; with a cap of 3,
// three other open stocks fill it.
bool cap_full(const AccountGateInputs& in) { return in.open_count >= std::max(in.open_cap, 1); }

}  // namespace

GateResult cash_account_gate(const AccountGateInputs& in) {
    if (in.short_entry) return block("Cash account — shorts are off.");
    if (!full_signal(in)) {
        return block("Cash account — waiting for a full BUY. SAFE is a split, half-size signal.");
    }
    if (!(in.signed_score >= in.long_line)) return block("Cash account — signed S is under the long line.");
    if (cap_full(in)) return block("Cash account — open-stock cap is full.");
    // Asked before the amount, because a settled_cash figure with unread settlements behind it may
    // be too high to rely on.
    if (in.settled_cash_unknown) {
        return block("Cash account — pending settlements cannot be read or saved. No new buys until they can.");
    }
    if (!(in.settled_cash >= kMinSettledCash)) {
        return block(
            "Cash account — no settled cash. A sale is spendable the next business morning. A deposit has to "
            "clear.");
    }
    return pass();
}

GateResult margin_account_gate(const AccountGateInputs& in) {
    if (!full_signal(in)) {
        return block(in.short_entry ? "Margin account — shorts wait for a full short signal. SAFE is skipped."
                                    : "Margin account — waiting for a full BUY. SAFE is a split, half-size signal.");
    }
    if (in.short_entry && !(in.signed_score <= in.short_line)) {
        return block("Margin account — signed S is not through the short line.");
    }
    if (!in.short_entry && !(in.signed_score >= in.long_line)) {
        return block("Margin account — signed S is under the long line.");
    }
    if (cap_full(in)) return block("Margin account — open-stock cap is full.");
    if (!(in.equity >= kMinMarginEquity)) {
        return block("Margin account — equity is under $2,000. Brokers restrict margin below that.");
    }
    if (in.margin_call > 0) {
        return block("Margin account — Tradier is showing a margin call. No new buys until it clears.");
    }
    if (!(in.cash >= kBorrowingCash)) {
        return block("Margin account — the account is already borrowing. No new buys until the debit is paid.");
    }
    if (!(in.unused_equity >= kMinUnusedEquity)) {
        return block("Margin account — no unused equity. New buys do not use 2x buying power.");
    }
    return pass();
}

GateResult pattern_day_gate(const AccountGateInputs& in) {
    if (in.day_trades_unknown) return block("Day-trade history cannot be read or saved — no new day entry.");
    // A limit of 3 with 2 used leaves 1, the last slot. More trades used than the limit gives a
    // negative count, which blocks like 0.
    const int remaining = std::max(in.day_trade_limit, 1) - in.day_trades_used;
    if (remaining <= 0) return block("Pattern-day limit reached — no new day entry.");
    if (!full_signal(in)) {
        return block("Day-trade slot reserved for a full BUY. SAFE would spend it on a split signal.");
    }
    if (remaining == 1) {
        // The stricter line wins: a short_line of -0.35 gives a bar of -0.50, while -0.60 stays
        // -0.60.
        if (in.short_entry && !(in.signed_score <= std::min(-kLastSlotScore, in.short_line))) {
            return block("Last day-trade slot — day short needs signed S at or below -0.50.");
        }
        if (!in.short_entry && !(in.signed_score >= std::max(kLastSlotScore, in.long_line))) {
            return block("Last day-trade slot — day tape needs signed S at or above 0.50.");
        }
    }
    return pass();
}

// With protection off the answer is false, even when the history is unknown.
bool pdt_limit_reached(bool protection, int used, int limit, bool history_unknown) {
    return protection && (history_unknown || used >= limit);
}

}  // namespace kestrune
