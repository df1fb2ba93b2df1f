#pragma once

#include <string>

#include "signals/entry_action.h"

namespace kestrune {

// The outcome of an account entry gate: ok with an empty message, or the
// reason the entry is not taken on this pass.
struct GateResult {
    bool ok = true;
    std::string message;
};

// What the per-symbol pass knows when it is about to take an entry. Each
// gate reads only the figures it needs.
struct AccountGateInputs {
    bool short_entry = false;
    EntryAction action = EntryAction::pass;  // the verdict's; a full signal is a buy
    double signed_score = 0;  // S
    double long_line = 0;     // max(0.35, the book's entry_s_long)
    double short_line = 0;    // min(-0.35, the book's entry_s_short)
    int open_count = 0;       // open stocks other than this one
    int open_cap = 0;         // the desk's cash_max_open; below 1 counts as 1
    double settled_cash = 0;
    double equity = 0;
    double cash = 0;
    double margin_call = 0;
    double unused_equity = 0;
    int day_trades_used = 0;
    int day_trade_limit = 0;  // the desk's pdt_max_day_trades; below 1 counts as 1
    // The history behind a figure cannot be read or saved, so the figure may
    // be wrong in the unsafe direction; set for live entries from
    // CashSettlementBook::settlements_known and DayTradeBook::history_known.
    bool settled_cash_unknown = false;
    bool day_trades_unknown = false;
};

// Cash account: long full signals over the long line, within the open-stock
// cap, with settled cash that is known.
GateResult cash_account_gate(const AccountGateInputs& in);

// Margin account: full signals through their line, within the cap, with
// equity of at least $2,000, no margin call, no debit and unused equity.
GateResult margin_account_gate(const AccountGateInputs& in);

// Pattern-day protection: a day entry needs a known day-trade history, a
// slot left, a full signal, and on the last slot a signed score of at least
// 0.50 through its line.
GateResult pattern_day_gate(const AccountGateInputs& in);

// Protection is on and the day trades used have reached the limit, or are
// unknown because the history cannot be read or saved.
bool pdt_limit_reached(bool protection, int used, int limit, bool history_unknown);

}  // namespace kestrune
