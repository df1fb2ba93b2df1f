/*
 * Decides whether a symbol may open a position in this pass and records what refused it. The
 * candidacy step turns the lead book's readiness into a long or short signal; the entry gates then
 * take the signals through four groups that share one run object, each group seeing what the
 * earlier ones left standing. A refusal either drops signals or ends the ticket while keeping
 * them. The ticket gates follow once a plan has been sized. Because the trace gives its first
 * place to the first failure, the order of the checks also decides which reason is reported as the
 * main one.
 */
#include "desk/entry_gates.h"

#include <algorithm>

#include "desk_core/strategy_rules.h"
#include "foundation/text/number_text.h"
#include "orders/account_gates.h"

namespace kestrune {
namespace {

// One pass through the gates: the signals still up and what refused them.
class GateRun {
public:
    // The input is held by reference and must outlive the run. The signals are copied into the
    // outcome, so gates lower the copy and the caller's input stays as it was.
    explicit GateRun(const EntryGateInput& in) : in_(in) {
        out_.long_signal = in.long_signal;
        out_.short_signal = in.short_signal;
    }

    bool any() const { return out_.long_signal || out_.short_signal; }
    bool long_up() const { return out_.long_signal; }

    // The reason goes to the list of lines and the message to the trace. The list gets a line for
    // each failure, even when the trace has no room left for the code.
    void fail(const std::string& code, const std::string& reason, const std::string& message) {
        out_.reasons.push_back(reason);
        gate_trace_add(out_.trace, code, message);
    }
    void fail(const std::string& code, const std::string& line) { fail(code, line, line); }
    void clear_both() { out_.long_signal = out_.short_signal = false; }
    void clear_long() { out_.long_signal = false; }
    void clear_short() { out_.short_signal = false; }
    void end_ticket() { out_.ticket_blocked = true; }
    void cancel_opening_order() { out_.cancel_opening_order = true; }

    // Built afresh on each call because the short flag follows the signals still standing: the
    // pattern-day gate, which runs late, sees what the earlier gates left.
    AccountGateInputs account_inputs() const {
        AccountGateInputs a;
        a.short_entry = out_.short_signal;
        a.action = in_.action;
        a.signed_score = in_.signed_score;
        // The settings can only tighten these lines. A long line of 0.20 is raised to 0.35 while
        // 0.50 stays; on the short side -0.20 becomes -0.35 while -0.50 stays.
        a.long_line = std::max(0.35, in_.entry_s_long);
        a.short_line = std::min(-0.35, in_.entry_s_short);
        a.open_count = in_.open_count;
        a.open_cap = in_.cash_max_open;
        a.settled_cash = in_.settled_cash;
        a.settled_cash_unknown = in_.settled_cash_unknown;
        a.equity = in_.equity;
        a.cash = in_.cash;
        a.margin_call = in_.margin_call;
        a.unused_equity = in_.unused_equity;
        a.day_trades_used = in_.day_trades_used;
        a.day_trades_unknown = in_.day_trades_unknown;
        a.day_trade_limit = in_.pdt_max_day_trades;
        return a;
    }

    // Moves the outcome out, so this has to be the last call on the run.
    EntryGateOutcome take() { return std::move(out_); }

private:
    const EntryGateInput& in_;
    EntryGateOutcome out_;
};

// Gates 1 and 2: the account mode, cash first.
void account_mode_gates(const EntryGateInput& in, GateRun& run) {
    // With no signal left there is nothing to refuse, and returning here keeps the trace free of
    // account codes for an entry that was not wanted.
    if (!run.any()) return;
    if (in.cash_account) {
        const GateResult gate = cash_account_gate(run.account_inputs());
        if (!gate.ok) {
            run.fail("cash_account_gate", gate.message);
            run.clear_both();
        }
    } else if (in.margin_account) {
        const GateResult gate = margin_account_gate(run.account_inputs());
        if (!gate.ok) {
            run.fail("margin_account_gate", gate.message);
            run.clear_both();
        }
    }
}

// Gates 3 to 7: the regime, the session's loss and the sector.
void desk_risk_gates(const EntryGateInput& in, GateRun& run) {
    // Stands apart from the chain below. Once it clears both signals, the later conditions all
    // fail, so an unknown regime is the only refusal this group reports.
    if (run.any() && (in.regime_name.empty() || in.regime_name == "UNKNOWN")) {
        run.fail("regime_unknown", "Regime is unknown - no new entry", "SPY regime not hydrated");
        run.clear_both();
    }
    // Applies only when a loss limit is set, since the limit has no meaning without a starting
    // equity. The negated comparison also catches a NaN equity, which a plain "<= 0" would let
    // through.
    if (run.any() && in.daily_loss_limit_pct > 0 && !(in.session_equity > 0)) {
        run.fail("no_session_anchor", "Waiting for the market date before new entries", "session equity anchor not set");
        run.clear_both();
    } else if (run.any() && in.daily_loss_limit_hit) {
        std::string line = "Daily loss limit (";
        line += format_fixed(in.daily_loss_limit_pct, 2);
        line += "% session P&L) \u2014 no new entries";
        run.fail("daily_loss_limit", line);
        // From here on only longs are refused; a short signal standing beside the long one
        // survives. The two long checks are alternatives, so a lagging sector hides the
        // bear-regime reason.
        run.clear_both();
    } else if (run.long_up() && in.sector_lagging) {
        run.fail("sector_lagging", "Sector lagging and below 20d \u2014 new longs blocked (shorts unchanged)", in.sector);
        run.clear_long();
    } else if (run.long_up() && in.macro_long_bear == "block" && regime_is_bear(in.regime_name)) {
        run.fail("macro_bear_regime", "Macro regime is bearish \u2014 new longs blocked (shorts unchanged)",
                 in.regime_name);
        run.clear_long();
    }
}

bool both_fire(const EntryGateInput& in, BookKind a, BookKind b) {
    return in.book_fires[book_index(a)] && in.book_fires[book_index(b)];
}
bool both_on(const EntryGateInput& in, BookKind a, BookKind b) {
    return in.book_on[book_index(a)] && in.book_on[book_index(b)];
}

// Gates 10 to 13: re-entry after an exit, and the book's daily cap.
void reentry_gates(const EntryGateInput& in, GateRun& run) {
    // The end time is exclusive: at exactly the blocked-until moment the cooldown is over. A
    // setting of zero minutes turns the gate off even if a later time is stored.
    if (in.reentry_cooldown_min > 0 && in.now_ms < in.reentry_blocked_until_ms) {
        std::string line = "Re-entry cooldown \u2014 no new entry until stop-class exit ages out (";
        line += std::to_string(in.reentry_cooldown_min);
        line += " min)";
        run.fail("reentry_cooldown", line);
        run.clear_both();
    } else if (in.one_shot_after_stop && in.reentry_closed_for_day && !in.holding) {
        run.fail("reentry_stopped_today", "Re-entry blocked \u2014 this symbol already stopped out today",
                 in.last_exit_reason);
        // After a completed round trip, a desk running both the swing and the day book of a side
        // needs both to fire. With both on and only day_long firing, the long is dropped; with
        // just one of them on, no second fire is asked for.
        run.clear_both();
    } else if (in.session_round_trips > 0) {
        if (run.long_up() && both_on(in, BookKind::swing_long, BookKind::day_long) &&
            !both_fire(in, BookKind::swing_long, BookKind::day_long)) {
            run.fail("reentry_needs_dual_fire",
                     "Re-entry blocked \u2014 need day_long and swing_long both FIRE (combined desk)",
                     "day_long + swing_long");
            // No long but something still up means a short alone. If both signals are up, the long
            // test above is the one that counts.
            run.clear_long();
        } else if (!run.long_up() && run.any() && both_on(in, BookKind::swing_short, BookKind::day_short) &&
                   !both_fire(in, BookKind::swing_short, BookKind::day_short)) {
            run.fail("reentry_needs_dual_fire",
                     "Re-entry blocked \u2014 need day_short and swing_short both FIRE (combined desk)",
                     "day_short + swing_short");
            run.clear_short();
        }
    }
    // Outside the chain, so it still applies when the re-entry checks passed. With a cap of 3, two
    // earlier entries allow a third and three refuse the next; a cap below 1 means no limit.
    if (run.any() && in.max_entries_per_day >= 1 && in.entries_today >= in.max_entries_per_day) {
        run.fail("max_entries_per_day", "Daily entry cap \u2014 this book has opened its limit for the session",
                 "daily entry cap");
        run.clear_both();
    }
}

// Gates 8 to 14: the quote, the sector cap, re-entry and pattern-day.
void market_gates(const EntryGateInput& in, GateRun& run) {
    if (!run.any()) return;
    // Quote age matters only while the market is open. A stale quote or a full sector also skips
    // the re-entry gates, so this chain adds one of those reasons and not several.
    if (in.market_open && !in.quote_fresh) {
        run.fail("stale_quote", "Quote is older than 15 seconds \u2014 no new entry", "quote older than 15s");
        run.clear_both();
    } else if (in.max_sector_positions > 0 && in.sector_position_count >= in.max_sector_positions) {
        std::string line = "Sector ";
        line += in.sector.empty() ? std::string("group") : in.sector;
        line += " already has ";
        line += std::to_string(in.sector_position_count);
        line += " names open - cap is ";
        line += std::to_string(in.max_sector_positions);
        run.fail("sector_position_cap", line);
        run.clear_both();
    } else {
        reentry_gates(in, run);
    }
    // Runs only if a signal outlived the gates above, and only for a lead tape flagged as day.
    if (run.any() && in.pdt_protection && in.lead_tape_day) {
        const GateResult gate = pattern_day_gate(run.account_inputs());
        if (!gate.ok) {
            run.fail("pdt_reserve", gate.message);
            run.clear_both();
        }
    }
}

// Gates 15 to 19: each ends the entry path for the pass and keeps the
// signals (the overnight plan may still read them).
void ticket_path_gates(const EntryGateInput& in, GateRun& run) {
    if (!run.any()) return;
    // A long takes precedence here too: the ticket is treated as short only when no long signal is
    // left.
    const bool short_signal = !run.long_up();
    if (in.other_book_order) {
        std::string line = book_kind_name(in.lead);
        line += " fired \u2014 the ";
        line += in.row_day_entry ? "day" : "swing";
        line += " book's ";
        line += in.pending_side;
        line += " limit at ";
        line += format_fixed(in.pending_limit_price, 2);
        line += " is working; one ticket per symbol";
        run.fail("other_book_order_working", line);
    } else if (in.lead_tape_day && in.after_day_cutoff) {
        run.fail("day_entry_cutoff", "No new day entries after 15:40 ET", "after 15:40 ET");
    } else if (in.lead_tape_holding) {
        // Tests the lead's book kind, whereas the cutoff above tests the tape's day flag; the two
        // are separate inputs.
        run.fail("holding_score_stale", "Score was taken while a lot was open \u2014 a flat name gets a fresh score",
                 "score taken while a lot was open");
    } else if (is_day_book(in.lead) &&
               pdt_limit_reached(in.pdt_protection, in.day_trades_used, in.pdt_max_day_trades,
                                 in.day_trades_unknown)) {
        std::string line = "PDT protection: ";
        line += std::to_string(in.day_trades_used);
        line += "/";
        line += std::to_string(in.pdt_max_day_trades);
        line += " day trades in 5 business days \u2014 no new entry";
        run.fail("pdt_limit", line);
    } else if (!side_strategy_ok(in.tape_strategy, short_signal, in.permission) && !in.tradable_now) {
        // Both parts must hold: the side and strategy are not allowed by their permission, and the
        // session is not tradable now. This is the one branch that also asks for the working entry
        // to be pulled.
        run.fail("outside_cash_session",
                 short_signal ? "Fade Rally is cash-session only \u2014 no overnight short"
                              : "Day-only setup \u2014 wait for the cash open",
                 "day-only setup outside the cash session");
        run.cancel_opening_order();
    } else {
        // The passing path. Each refusal above falls through to the line that ends the ticket, so
        // a new branch added to the chain blocks unless it returns.
        return;
    }
    run.end_ticket();
}

}  // namespace

void gate_trace_add(GateTrace& trace, const std::string& code, const std::string& message) {
    // An empty first code means nothing has failed yet, so codes passed in must not be empty.
    // Messages are stored for the first failure only.
    if (trace.first_code.empty()) {
        trace.first_code = code;
        trace.first_message = message;
        return;
    }
    // Room for one first code and eight further ones, nine in all; beyond that codes are dropped
    // silently.
    if (code != trace.first_code && trace.further_codes.size() < kMaxFurtherGateCodes) {
        trace.further_codes.push_back(code);
    }
}

bool entry_other_book_order(const EntryCandidacyInput& in) {
    return other_book_order_working(in.holding, in.qty, in.has_pending_order, in.pending_side, in.row_day_entry,
                                    in.lead_day);
}

EntryCandidacy entry_candidacy(const EntryCandidacyInput& in) {
    EntryCandidacy out;
    out.other_book_order = entry_other_book_order(in);
    // A pending order normally rules the row out. One from the other kind of book does not, so
    // that the later gate can name it as the reason.
    out.candidate = in.entry_window && in.lead_on && in.lead_fires && !in.holding && in.qty <= 0 &&
                    (!in.has_pending_order || out.other_book_order);
    // The lead's side picks which readiness flag is read, so at most one signal comes out. The
    // signals do not depend on the candidate flag, and a caller needs to look at both.
    const bool short_lead = is_short_book(in.lead);
    out.short_signal = in.lead_on && short_lead && in.short_ready;
    out.long_signal = in.lead_on && !short_lead && in.long_ready;
    return out;
}

EntryGateOutcome run_entry_gates(const EntryGateInput& in) {
    GateRun run(in);
    // Account, desk risk, market, then ticket path. The last group has to come last because it
    // tells long from short by the signals the others left.
    account_mode_gates(in, run);
    desk_risk_gates(in, run);
    market_gates(in, run);
    ticket_path_gates(in, run);
    return run.take();
}

void trace_missing_signal(GateTrace& trace, const SignalMissingInput& in) {
    // The lock is answered first and alone. Otherwise a code is added only when lead and tape
    // disagree; an empty tape side counts as long, so a short lead then reports "tape side long".
    if (in.entry_lock) {
        gate_trace_add(trace, "same_trigger_lock", "entry lock holds until a CLOSED window");
        return;
    }
    const bool tape_short = in.tape_side == "short";
    if (in.lead_short != tape_short) {
        std::string message = "tape side ";
        message += in.tape_side.empty() ? std::string("long") : in.tape_side;
        gate_trace_add(trace, "tape_side_mismatch", message);
    }
}

// Stops at the first failing gate, so at most one line and one code are added per call. Sizing
// comes first, as without shares the other two questions do not arise.
bool ticket_gates(const TicketGateInput& in, GateTrace& trace, std::vector<std::string>& reasons) {
    if (!in.sizing_code.empty()) {
        reasons.push_back(in.sizing_message);
        gate_trace_add(trace, in.sizing_code, in.sizing_message);
        return false;
    }
    // The desk lock is reported only while orders are armed. A disarmed desk with a ready plan
    // gets the arming line below instead, even if a lock reason is present.
    if (in.orders_armed && !in.desk_lock_reason.empty()) {
        std::string line = "Desk lock \u2014 ";
        line += in.desk_lock_reason;
        line += "; entry not sent";
        reasons.push_back(line);
        gate_trace_add(trace, "desk_lock", in.desk_lock_reason);
        return false;
    }
    if (in.plan_ready && !in.orders_armed) {
        reasons.push_back("Setup ready \u2014 Start trading to rest the day-limit");
        gate_trace_add(trace, "desk_not_armed", "Start trading is off");
        return false;
    }
    return true;
}

}  // namespace kestrune
