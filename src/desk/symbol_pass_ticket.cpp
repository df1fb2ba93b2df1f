// The flat branch around the entry gates: the upkeep of a working entry
// order before them; the entry plan, its sizing and its one limit ticket
// after them.

#include <algorithm>
#include <cmath>
#include <string>

#include "desk/lead_choice.h"
#include "desk/symbol_pass.h"
#include "desk_core/cents.h"
#include "desk_core/entry_plan.h"
#include "desk_core/entry_pull.h"
#include "desk_core/order_classes.h"
#include "desk_core/portfolio_heat.h"
#include "desk_core/quote_prices.h"
#include "desk_core/exit_classes.h"
#include "desk_core/stop_rules.h"
#include "desk_core/strategy_rules.h"
#include "foundation/log.h"
#include "foundation/time/eastern_time.h"
#include "scout/sector_tables.h"
#include "signals/books/exit_kinds.h"

namespace kestrune {
namespace {

// Runs a flat row from its resting order to a new ticket. flat_branch first looks after a working
// entry, then clears overnight setups that no longer stand, then runs the gates, which call
// entry_plan for a surviving signal. entry_plan sets the limit, sizes the shares, checks them
// against the whole book's risk and, if timing and ticket gates agree, calls send_entry_ticket.
// The steps share the row's planned limit and quantity, and the work record's trace and share
// count, which the blocked-entry ghosts read afterwards.
constexpr double kStartingEquity = 25'000;

// The book a resting opening order was sent for.
BookKind resting_entry_book(OrderSide side, bool day_entry) {
    // Meant for opening orders: a short sale maps to the short books, and whatever other side is
    // passed maps to the long ones.
    if (side == OrderSide::sell_short) return day_entry ? BookKind::day_short : BookKind::swing_short;
    return day_entry ? BookKind::day_long : BookKind::swing_long;
}

// A pending order whose side is not known does not count as an opening one.
bool opening_order_pending(const SymbolState& row) {
    return row.has_pending_order() && row.pending_side && is_opening_side(*row.pending_side);
}

// The pass price, else the row's last price, seen as the desk decides on it.
double decision_price(const SymbolPassWork& work) {
    const double base = work.price > 0 ? work.price : work.row.last_price;
    return decision_reference_price(work.quote, work.market_open, base);
}

}  // namespace

// The order matters: an entry pulled in the first two steps has already left the row when the
// gates read its pending order and plan.
void SymbolPass::flat_branch(SymbolPassWork& work) {
    working_entry(work);
    overnight_cleanup(work);
    entry_gates(work);
}

// Cancels the resting entry and books what it filled before the row forgets it. Returns true only
// when both steps worked; on false the planned buy is left in place, so callers must not report
// the entry as pulled.
bool SymbolPass::pull_working_entry(SymbolState& row) {
    // An entry still being sent (no order id yet) may stand at the broker:
    // it stays until the lookup by its client id settles it.
    if (row.pending_order_id.empty()) return false;
    // Shares the entry bought before the cancel took are booked before the
    // row lets the order go.
    const std::string order_id = row.pending_order_id;
    // The cancel gets its own copy of the id, so the settlement below still uses the id read from
    // the row beforehand.
    std::string cancelled_id = order_id;
    if (!host_.cancel_gtc_order(row, cancelled_id) || !host_.settle_canceled_order(row, order_id)) return false;
    row.clear_planned_buy();
    return true;
}

// Looks after an order already resting: reports a manual one, pulls an entry whose reasons have
// gone, or freezes the ticker and refreshes the overnight limit.
void SymbolPass::working_entry(SymbolPassWork& work) {
    SymbolState& row = work.row;
    if (!row.has_pending_order()) return;
    host_.exit_with_fallback(row, work.price);
    // Checked again because the call above can change the row, and the rest needs an order still
    // working.
    if (!row.has_pending_order()) return;
    // A manual order is reported and then left alone: it is neither pulled nor repriced here.
    if (row.pending_manual) {
        std::string line = "Manual order working " + row.pending_order_id;
        if (!row.pending_status.empty()) line += " (" + row.pending_status + ")";
        row.reasons.push_back(std::move(line));
        return;
    }
    if (row.pending_side) {
        // The book comes from the order's side and day flag and not from the current lead, which
        // may have changed since the order was sent.
        const BookEvaluation& book = work.evaluations[book_index(resting_entry_book(*row.pending_side, row.day_entry))];
        const double book_atr = book.evaluated ? book.tape.trigger.atr : 0;
        const double book_rvol = book.evaluated ? book.tape.trigger.rvol : 0;
        RestingEntry resting;
        resting.market_open = work.market_open;
        resting.qty = row.qty;
        resting.side = row.pending_side;
        resting.limit = row.pending_limit_price;
        resting.status = row.pending_status;
        resting.ask = work.quote.ask;
        resting.bid = work.quote.bid;
        // An unevaluated book left its values at zero above, so the pass's ATR stands in, and the
        // lead's relative volume on the next line.
        resting.atr = book_atr > 0 ? book_atr : work.atr;
        resting.rvol = book_rvol > 0 ? book_rvol : work.lead_eval().tape.trigger.rvol;
        resting.book_closed = book.evaluated && book.verdict.window == "CLOSED";
        if (const std::optional<EntryPull> pull = entry_pull(resting)) {
            if (pull_working_entry(row)) {
                work.pass_code = pull->pass_code;
                row.reasons.push_back(pull->message);
                log_info(row.symbol, pull->message);
            }
            // Returns even when the pull failed, so an entry that is due to go is not repriced; it
            // is still pending, and a later pass can try again.
            return;
        }
    }
    std::string line = "Ticker frozen until fill " + row.pending_order_id;
    if (!row.pending_status.empty()) line += " (" + row.pending_status + ")";
    row.reasons.push_back(std::move(line));
    // The planned limit leads and the order's own limit fills in when there is none. The adjusted
    // value is stored back in the row, so the next pass starts from it.
    const double plan = row.planned_buy_limit > 0 ? row.planned_buy_limit : row.pending_limit_price;
    if (row.pending_side == OrderSide::sell_short) {
        row.planned_buy_limit = ceil_cents_floored(plan, decision_price(work));
    } else if (row.pending_side == OrderSide::buy) {
        row.planned_buy_limit = floor_cents_capped(plan, decision_price(work));
    }
    if (host_.orders_armed()) host_.reprice_overnight_entry(row, row.planned_buy_limit, work.phase);
}

// Drops a setup that died while the market is closed. Manual orders and held positions are not
// touched.
void SymbolPass::overnight_cleanup(SymbolPassWork& work) {
    SymbolState& row = work.row;
    if (row.pending_manual || work.holding || work.market_open) return;
    // Asked anew at each use, because the first step below may already have removed the setup.
    const auto has_setup = [&row] { return row.planned_buy_limit > 0 || opening_order_pending(row); };
    if (work.lead_verdict.window == "CLOSED" && has_setup()) {
        // In the stage and freeze phases a CLOSED reading does not remove the entry; in other
        // phases it does, and the reason is added only if the drop succeeded.
        if (work.phase == kPhaseStage || work.phase == kPhaseFreeze) {
            row.reasons.emplace_back("CLOSED flicker ignored \u2014 overnight entry stays through freeze/stage");
        } else if (drop_overnight_setup(row)) {
            row.reasons.emplace_back("Overnight setup died \u2014 pulled the pre-open entry");
        }
    }
    // This strategy's setup is dropped in those two phases as well, whatever the window says.
    if (is_fade_rally(work.lead_eval().tape.strategy) && has_setup() && drop_overnight_setup(row)) {
        row.reasons.emplace_back("Fade Rally overnight ticket pulled");
    }
}

// A plan without an order is just cleared and cannot fail, while a resting order has to be
// cancelled and settled first, which can.
bool SymbolPass::drop_overnight_setup(SymbolState& row) {
    if (opening_order_pending(row)) return pull_working_entry(row);
    row.clear_planned_buy();
    return true;
}

// Turns a surviving signal into a planned limit and quantity and, if allowed, a ticket. Each early
// return leaves the plan on the row and explains itself through reasons or the trace.
void SymbolPass::entry_plan(SymbolPassWork& work, bool short_signal) {
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    if (row.qty < 1 && !lead.exit_kind.empty()) fill_entry_fields(work);
    const double price = decision_price(work);
    // The limit is set before sizing, since size_entry_plan takes it as the entry price.
    row.planned_buy_limit = plan_entry_limit(row.planned_buy_limit, price, short_signal);

    // With an order still pending, the earlier quantity is kept and no sizing takes place.
    if (!row.has_pending_order()) {
        const EntrySizing size = size_entry_plan(work, short_signal, price);
        row.planned_buy_qty = std::max(size.shares, 0);
        work.sized_shares = row.planned_buy_qty;
        if (size.shares < 1) {
            row.reasons.push_back(size.reason);
            // The sizing gate goes into the trace so that the ghost step can name it as the block.
            gate_trace_add(work.trace, size.gate, size.gate_text);
            return;
        }
    }
    // Needed for the path with a pending order too, where the quantity was not computed in this
    // pass.
    if (!(row.planned_buy_qty > 0 && row.planned_buy_limit > 0)) return;
    const SettingsRecord& desk_record = work.views->desk;
    const TicketTiming timing = ticket_timing({work.phase, desk_record.enforce_market_hours, desk_record.live_trading,
                                               short_signal, row.planned_buy_limit});
    if (!timing.tradable_now && !timing.stage) {
        row.reasons.push_back(timing.waiting_line);
        return;
    }
    TicketGateInput gates;
    gates.orders_armed = host_.orders_armed();
    // The lock reason is asked for when orders are armed; otherwise it stays empty and
    // orders_armed alone tells the gates.
    gates.desk_lock_reason = gates.orders_armed ? host_.desk_lock_reason() : std::string();
    gates.plan_ready = true;
    if (!ticket_gates(gates, work.trace, row.reasons)) return;
    send_entry_ticket(work, short_signal, timing.tradable_now);
}

// Stores on the row what the entry was based on, so that its exit rule and records can be read
// later without the evaluation. It is called before any shares are held.
void SymbolPass::fill_entry_fields(SymbolPassWork& work) {
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const CommitteeVerdict& verdict = work.lead_verdict;
    row.exit_rule = lead.exit_kind;
    row.entry_lead = lead.lead_name;
    const bool peer_fires = work.peer && is_full_or_split_signal(work.evaluations[book_index(*work.peer)]);
    // When a peer book fires as well, both names are joined in the tag; otherwise the lead stands
    // alone.
    row.entry_book = peer_fires ? join_tags(book_kind_name(lead.book), book_kind_name(*work.peer))
                                : book_kind_name(lead.book);
    row.entry_strategy = lead.tape.strategy;
    row.entry_signed_s = verdict.signed_s;
    // Prefers the score from before the probability step, when there is one above zero.
    row.entry_score = verdict.pre_probability_score > 0 ? verdict.pre_probability_score : verdict.score;
    row.entry_regime_class = lead.tape.regime_class;
    row.entry_minutes_from_open = lead.tape.minutes_from_open;
    row.entry_p_win = verdict.p_win;
    row.entry_flow_label = verdict.flow_label;
    // An anchor already set is kept, so later passes do not move the level while the entry waits.
    if (row.anchor_px > 0 || row.exit_rule.empty()) return;
    const bool long_side = !lead.short_side;
    // This rule reads the lead book's own series, swing or day. The two session rules below apply
    // to day books alone and read the day bars. With other rules the anchor stays unset.
    if (row.exit_rule == "lose_anchor") {
        row.anchor_px = exit_kind_level(row.exit_rule, work.series_of(lead.book).bars, long_side);
    } else if (is_day_book(lead.book) && (row.exit_rule == "lose_session_vwap" || row.exit_rule == "lose_or_level")) {
        row.anchor_px = exit_kind_level(row.exit_rule, work.day->bars, long_side);
    }
}

// Collects price, stop, account and verdict values for size_entry, then lets the portfolio check
// veto the result. A result with no shares carries the gate and reason that entry_plan reports.
EntrySizing SymbolPass::size_entry_plan(SymbolPassWork& work, bool short_signal, double decision_px) {
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const CommitteeVerdict& verdict = work.lead_verdict;
    const SettingsRecord& desk_record = work.views->desk;
    const SettingsRecord& lead_settings = work.views->book(lead.book).settings;

    EntrySizingInput in;
    // A starting value that stands unless the host's call below replaces it.
    in.equity = kStartingEquity;
    host_.equity_and_buying_power(in.equity, in.buying_power, work.symbol);
    in.account_mode = desk_record.cash_account || desk_record.margin_account;
    if (desk_record.cash_account) {
        // The smaller amount caps the trade: buying power of 8,000 with 5,000 settled gives 5,000.
        // Cash is tested before margin, so it wins if both flags are set.
        in.cash_cap = std::min(in.buying_power, host_.settled_cash());
    } else if (desk_record.margin_account) {
        in.cash_cap = host_.unused_equity();
    }
    in.entry = row.planned_buy_limit > 0 ? row.planned_buy_limit : decision_px;
    double stop = lead.lead_stop;
    // Whole cents, rounded away from the entry: a short's stop of 52.013 becomes 52.02 and a
    // long's of 47.987 becomes 47.98. A missing stop stays as it is.
    if (stop > 0) stop = short_signal ? ceil_cents(stop) : floor_cents(stop);
    // With shares on the row its own day flag decides; the lead's day tape counts only when there
    // are none.
    in.day = row.day_entry || (lead.tape.day_book && row.qty < 1);
    BracketPlan plan;
    plan.entry = lead.lead_ref_price;
    plan.stop = stop;
    plan.target = lead.lead_target;
    plan.atr = work.atr;
    plan.day = in.day;
    plan.want_target = exit_rule_uses_atr_target(lead.exit_kind);
    const BracketDistances distances = bracket_distances(plan, lead_settings);
    in.stop_distance = distances.stop;
    in.target_distance = distances.target;

    in.size_mult = verdict.size_mult;
    if (!short_signal) {
        const double sector_mult = context_.sector_size_multiplier(sector_of(work.symbol), settings_.views()->desk);
        // Multipliers practically equal to one add no reason. Otherwise they compound: 0.8 from
        // the verdict and 0.5 from the sector give 0.4. Shorts skip this step.
        if (sector_mult < 0.999) {
            row.reasons.emplace_back("Sector lagging vs peers \u2014 long size scaled");
            in.size_mult *= sector_mult;
        }
    }
    in.score = verdict.score;
    const std::string regime = context_.regime().regime_name;
    in.regime = regime;
    in.short_side = short_signal;
    in.fade_rally = is_fade_rally(lead.tape.strategy);
    in.p_win = verdict.p_win;
    in.samples = verdict.p_win_n;
    in.has_win_loss = verdict.has_r_stats;
    in.win_r = verdict.win_r;
    in.loss_r = verdict.loss_r;
    in.average_volume = work.quote.average_volume;
    EntrySizing size = size_entry(in, lead_settings, desk_record);
    if (size.shares >= 1) check_portfolio_heat(work, size, in);
    // Checked again after the ceiling, which may have set the shares to zero; a refused plan must
    // not leave its distances on the row.
    if (size.shares >= 1) {
        row.entry_stop_dist = distances.stop;
        row.entry_target_dist = distances.target;
    }
    return size;
}

// Sums the open book over the other rows, adds the planned trade and zeroes its shares if the
// ceilings refuse it. It does not try a smaller size.
void SymbolPass::check_portfolio_heat(const SymbolPassWork& work, EntrySizing& size, const EntrySizingInput& in) {
    const SettingsRecord& desk_record = work.views->desk;
    const TradingCosts costs{desk_record.slippage_bps, desk_record.commission_per_share};
    PortfolioCeilingInput book;
    host_.visit_rows([&](const std::string& ticker, const SymbolState& other) {
        // The symbol's own row is left out; its trade enters through the two added values below.
        if (ticker != work.symbol) add_row_to_open_book(book, other, costs);
    });
    book.equity = in.equity;
    book.added_stop_risk = stop_risk_with_costs(in.entry, in.stop_distance, size.shares, costs);
    // Exposure is signed: 100 shares at 20 add 2,000 for a long and take off 2,000 for a short.
    book.added_exposure = in.entry * size.shares * (in.short_side ? -1 : 1);
    const Status heat = portfolio_ceiling_check(book, desk_record);
    if (heat.ok()) return;
    size.shares = 0;
    size.reason = heat.message();
    size.gate = "portfolio_heat";
    size.gate_text = heat.message();
}

// Sends the one limit order of a plan and writes the entry's facts on the row before it goes out.
void SymbolPass::send_entry_ticket(SymbolPassWork& work, bool short_signal, bool tradable_now) {
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const SettingsRecord& lead_settings = work.views->book(lead.book).settings;
    if (!row.has_pending_order()) {
        // The day is rolled first so the entry counts towards today. A row with an order already
        // pending does not raise the count again.
        roll_entry_day(work.now_ms);
        ++entries_per_book_[book_kind_name(lead.book)];
    }
    const double price = decision_price(work);
    // Set before sending, because upkeep of the resting order later finds its book through this
    // flag.
    row.day_entry = is_day_book(lead.book);
    row.entry_action = std::string(entry_action_text(work.lead_verdict.action));
    row.entry_atr = lead.tape.trigger.atr > 0 ? lead.tape.trigger.atr : work.atr;
    row.entry_decision_px = price;

    OrderRequest request;
    request.symbol = work.symbol;
    request.side = short_signal ? OrderSide::sell_short : OrderSide::buy;
    request.quantity = row.planned_buy_qty;
    request.duration = "day";
    request.note = row.entry_action + " " + work.lead_verdict.status_line;
    if (tradable_now) {
        EntryLimitInput limit;
        limit.short_side = short_signal;
        limit.planned_limit = row.planned_buy_limit;
        limit.decision_price = price;
        if (row.day_entry && lead_settings.enable_fib_scalp) {
            // Flat: the ticker has range bars and their bands neither open nor are invalid.
            const std::optional<MicroBandState> bands = feed_.reading(work.symbol, price, work.now_ms).bands;
            // Without bands from the feed the flag is false, so the order does not join the near
            // side.
            limit.join_near_side = bands && !bands_opening_or_invalid(*bands);
        }
        if (limit.join_near_side) row.reasons.emplace_back("Bandwidth flat \u2014 joining the near side of the quote");
        request.limit_price = entry_ticket_limit(work.quote, limit);
    } else {
        // Outside tradable hours the order is staged at the planned limit, without pricing it from
        // the current quote.
        request.limit_price = row.planned_buy_limit;
    }
    // A limit that is no price never goes out, whatever fed it.
    if (!(request.limit_price > 0) || !std::isfinite(request.limit_price)) return;
    host_.send_order(row, request, work.atr);
    // An immediate fill may leave no pending order, so shares count as sent too. execution_ghosts
    // relies on this flag to end the episode.
    work.entry_sent = row.has_pending_order() || row.qty > 0;
    if (row.qty > 0) row.seed_risk_and_target(work.atr, work.position_settings);
}

}  // namespace kestrune
