#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "market/order_side.h"

namespace kestrune {

// The entry plan of one row and the ticket made from it. Pure rules: the
// desk's per-symbol pass gathers the inputs and writes the results back.
// Every price returned is on whole cents and either positive and finite or 0
// ("no price"); a caller sends nothing at 0.

// The side of the book an order takes now: the ask for "buy" and
// "buy_to_cover", the bid for "sell" and "sell_short"; else the last; else
// the mid of a two-sided quote; else the bid; else the ask; else the
// fallback (0 when that is no price either). A crossed book's sides do not
// count.
double marketable_quote_price(const Quote& quote, OrderSide side, double fallback);

// The near side the order joins: the bid for a buy, the ask for a sell;
// otherwise marketable_quote_price.
double passive_quote_price(const Quote& quote, OrderSide side, double fallback);

// The plan limit after a fresh decision price: rounded down to the cent for
// a long and up for a short; an older plan stays while it is the better
// price (lower for a buy, higher for a short).
double plan_entry_limit(double planned_limit, double decision_price, bool short_side);

struct EntryLimitInput {
    bool short_side = false;
    double planned_limit = 0;   // the row's plan; the ticket never goes beyond it
    double decision_price = 0;  // the fallback when the quote has no usable price
    bool join_near_side = false;  // flat range-bar bands: rest on the near side
};

// The limit of an entry sent while the desk is tradable: the side price
// capped by the plan (never above it for a buy, never below it for a short).
// 0 without a plan.
double entry_ticket_limit(const Quote& quote, const EntryLimitInput& input);

// When a ready plan may go out. Phases of the desk day: 2 stage (the last
// minutes before the open), 3 freeze, 4 open.
struct TicketTimingInput {
    int phase = 0;
    bool enforce_market_hours = true;
    bool live_trading = false;
    bool short_side = false;
    double planned_limit = 0;
};

struct TicketTiming {
    bool tradable_now = false;  // send at the marketable limit capped by the plan
    bool stage = false;         // send at the plan itself so a day limit rests before the open
    std::string waiting_line;   // neither: the line that shows the resting cap or floor
};

TicketTiming ticket_timing(const TicketTimingInput& input);

// What sizing one entry needs besides the settings.
struct EntrySizingInput {
    double equity = 0;
    double buying_power = 0;        // 0: the desk has no figure
    double cash_cap = 0;            // settled cash or unused equity in an account mode; 0: none
    bool account_mode = false;      // cash-account or margin-account mode
    double score = 0;               // the lead verdict's score
    double entry = 0;               // the plan limit, else the decision price
    double stop_distance = 0;
    double target_distance = 0;
    std::string_view regime;        // the market regime name
    double size_mult = 0;           // the verdict size multiplier after the sector scale
    bool short_side = false;
    bool day = false;
    bool fade_rally = false;
    double p_win = 0;               // calibration of the lead verdict
    std::int32_t samples = 0;
    bool has_win_loss = false;
    double win_r = 0;
    double loss_r = 0;
    double average_volume = 0;      // the quote's; 0 skips the liquidity caps
};

// The share count of an entry plan. shares is 0 when blocked; reason is the
// line for the row's reasons, gate and gate_text the gate trace entry.
struct EntrySizing {
    std::int32_t shares = 0;
    std::string reason;
    std::string gate;
    std::string gate_text;
};

// Sizes an entry: account-mode caps on a copy of the lead settings, the
// edge tilt of the size multiplier, size_position, then the dollar-volume
// floor, the ADV cap and the buying power. The result is never above any of
// those caps.
EntrySizing size_entry(const EntrySizingInput& input, const SettingsRecord& lead, const SettingsRecord& desk);

// The gate code of a size refusal, chosen by its reason text.
std::string_view size_gate_code(std::string_view reason);

}  // namespace kestrune
