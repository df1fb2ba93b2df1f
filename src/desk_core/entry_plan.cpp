/*
 * Turns a planned entry into an order: a limit price, a decision on when it may go out, and a
 * share count. Quote prices are picked first and then bounded by the plan in entry_ticket_limit,
 * which also rounds them to cents. Sizing runs separately: size_entry adjusts a copy of the lead
 * settings, asks size_position for a count, and passes it through cap_entry_shares, which can only
 * lower or block it. A blocked result has 0 shares and carries the reason and gate for display.
 */
#include "desk_core/entry_plan.h"

#include <algorithm>
#include <cmath>

#include "desk_core/cents.h"
#include "desk_core/desk_values.h"
#include "desk_core/sizing_rules.h"
#include "foundation/text/number_text.h"
#include "signals/books/position_sizing.h"

namespace kestrune {

namespace {

// Account modes cap a single trade's risk whatever the book asks.
constexpr double kAccountModeMaxDollarRiskPct = 2.5;

EntrySizing blocked_size(std::string reason, std::string gate, std::string gate_text) {
    EntrySizing size;
    size.reason = std::move(reason);
    size.gate = std::move(gate);
    size.gate_text = std::move(gate_text);
    return size;
}

// The liquidity and buying-power caps on a sized share count.
EntrySizing cap_entry_shares(std::int32_t shares, const EntrySizingInput& in, const SettingsRecord& desk) {
    EntrySizing size;
    size.shares = shares;
    if (value_is_set(in.average_volume)) {
        const double floor_dollars = desk.min_entry_dollar_vol;
        // An unset entry or floor skips this check, and an unset average volume skips the whole
        // liquidity block.
        if (value_is_set(in.entry) && value_is_set(floor_dollars) && floor_dollars > in.average_volume * in.entry) {
            return blocked_size("Average dollar volume is under the entry floor", "dollar_volume_floor",
                                "avg dollar volume under the entry floor");
        }
        if (value_is_set(desk.max_adv_pct)) {
            const double cap = std::floor(in.average_volume * desk.max_adv_pct / 100);
            // Written as a negated comparison so that NaN blocks too. An average volume of 20,000
            // with a 1 percent limit gives a cap of 200 shares.
            if (!(cap >= 1)) {
                return blocked_size("Order would be more than the ADV cap", "adv_cap", "ADV cap under 1 share");
            }
            // The comparison is made in double and the cast happens only when the cap is below the
            // current count, so a huge cap never overflows the 32-bit integer.
            if (cap < size.shares) size.shares = static_cast<std::int32_t>(cap);
        }
    }
    // Whatever the book's own caps allowed, an order the account cannot pay
    // for would be refused by the broker or leave the desk over-committed.
    if (value_is_set(in.buying_power) && value_is_set(in.entry)) {
        // Applied after the ADV cap, so the smaller of the two wins: 1,000 of buying power at an
        // entry of 30 pays for 33 shares.
        const double affordable = std::floor(in.buying_power / in.entry);
        if (affordable < 1) {
            return blocked_size(std::string(kSizeNoBuyingPower), "size_buying_power", std::string(kSizeNoBuyingPower));
        }
        if (affordable < size.shares) size.shares = static_cast<std::int32_t>(affordable);
    }
    return size;
}

}  // namespace

double marketable_quote_price(const Quote& quote, OrderSide side, double fallback) {
    const bool sides = !quote_crossed(quote);
    const double side_price = is_buy_side(side) ? quote.ask : quote.bid;
    // The chosen side is returned as quoted, without rounding to the cent. A crossed quote skips
    // both sides and can only give the last or the fallback.
    if (sides && value_is_set(side_price)) return side_price;
    if (value_is_set(quote.last)) return quote.last;
    if (sides && value_is_set(quote.bid) && value_is_set(quote.ask)) return (quote.bid + quote.ask) / 2;
    if (sides && value_is_set(quote.bid)) return quote.bid;
    if (sides && value_is_set(quote.ask)) return quote.ask;
    return value_is_set(fallback) ? fallback : 0;
}

double passive_quote_price(const Quote& quote, OrderSide side, double fallback) {
    const double near_side = is_buy_side(side) ? quote.bid : quote.ask;
    if (!quote_crossed(quote) && value_is_set(near_side)) return near_side;
    return marketable_quote_price(quote, side, fallback);
}

double plan_entry_limit(double planned_limit, double decision_price, bool short_side) {
    // A long planned at 10.05 with a decision price of 10.018 moves down to 10.01, while a plan of
    // 9.90 stays. With no plan yet, the rounded decision price becomes the plan.
    return short_side ? ceil_cents_floored(planned_limit, decision_price)
                      : floor_cents_capped(planned_limit, decision_price);
}

double entry_ticket_limit(const Quote& quote, const EntryLimitInput& input) {
    const double plan = input.short_side ? ceil_cents(input.planned_limit) : floor_cents(input.planned_limit);
    // Must come before the min and max below: they ignore a 0, so a missing plan would let the
    // side price through with no bound.
    if (plan == 0) return 0;
    const OrderSide side = input.short_side ? OrderSide::sell_short : OrderSide::buy;
    const double side_price = input.join_near_side ? passive_quote_price(quote, side, input.decision_price)
                                                   : marketable_quote_price(quote, side, input.decision_price);
    // For a buy planned at 10.00, an ask of 10.03 gives 10.00 and an ask of 9.97 gives 9.97. With
    // no usable side price the plan itself is the limit.
    return input.short_side ? max_ceil_cents(plan, side_price) : min_floor_cents(plan, side_price);
}

TicketTiming ticket_timing(const TicketTimingInput& in) {
    TicketTiming timing;
    timing.tradable_now = in.phase == 4 || !in.enforce_market_hours;
    // Staging needs live trading; in phase 2 without it the plan gets a waiting line instead.
    timing.stage = !timing.tradable_now && in.live_trading && in.phase == 2;
    if (timing.tradable_now || timing.stage) return timing;
    timing.waiting_line = in.short_side ? "Overnight short floor $" : "Overnight buy cap $";
    timing.waiting_line += format_fixed(in.planned_limit, 2);
    timing.waiting_line += in.phase == 3 ? " \u2014 frozen so Tradier can process the last change before the open"
                                         : " \u2014 will rest the day-limit ~15 min before the open";
    return timing;
}

std::string_view size_gate_code(std::string_view reason) {
    // The first match wins, so the order of these tests matters. The texts must stay in step with
    // the reasons that sizing produces, since a reworded reason falls through to "size_blocked".
    if (reason.find("buying power") != std::string_view::npos ||
        reason.find("rounded to 0") != std::string_view::npos) {
        return "size_buying_power";
    }
    if (reason.find("R:R") != std::string_view::npos) return "size_rr_after_costs";
    if (reason.find("too tight") != std::string_view::npos) return "size_stop_too_tight";
    if (reason.find("Zero risk budget") != std::string_view::npos) return "size_zero_budget";
    return "size_blocked";
}

EntrySizing size_entry(const EntrySizingInput& in, const SettingsRecord& lead, const SettingsRecord& desk) {
    SettingsRecord book = lead;
    std::int32_t open_cap = 0;
    if (in.account_mode) {
        // The mode can only tighten the risk percent: 4 becomes 2.5 and 1 stays 1. The position
        // percent below is replaced outright, so an open cap of 2 sets 40 whatever the book had.
        book.max_dollar_risk_pct = std::min(book.max_dollar_risk_pct, kAccountModeMaxDollarRiskPct);
        book.max_position_pct = position_pct_for_open_cap(desk.cash_max_open);
        open_cap = desk.cash_max_open;
    }

    EdgeSizeInput edge;
    edge.size = in.size_mult;
    edge.p_win = in.p_win;
    edge.samples = in.samples;
    edge.probability_min_samples = book.probability_min_samples;
    edge.has_win_loss = in.has_win_loss;
    edge.win_r = in.win_r;
    edge.loss_r = in.loss_r;
    edge.price = in.entry;
    edge.risk_per_share = in.stop_distance;
    edge.tilt = book.probability_size_tilt;
    edge.short_side = in.short_side;
    edge.day = in.day;

    SizingRequest request;
    request.equity = in.equity;
    request.score = in.score;
    request.stop_distance = in.stop_distance;
    request.reward_distance = in.target_distance;
    request.entry_price = in.entry;
    request.regime = in.regime;
    request.size_mult = edge_size_factor(edge);
    // Only the account-mode cash figure goes into the request. The desk's own buying power is
    // applied afterwards in cap_entry_shares.
    request.buying_power = in.account_mode ? in.cash_cap : 0;
    request.short_side = in.short_side;
    request.fade_rally = in.fade_rally;
    request.open_position_limit = open_cap;

    const PositionSize sized = size_position(request, sizing_settings(book));
    if (sized.blocked || sized.shares < 1) {
        // A refusal without a text still needs one, because the gate code is derived from it and
        // the row shows it.
        std::string reason = sized.reason.empty() ? std::string(kSizeRoundedToZero) : sized.reason;
        const std::string gate(size_gate_code(reason));
        return blocked_size(reason, gate, reason);
    }
    return cap_entry_shares(sized.shares, in, desk);
}

}  // namespace kestrune
