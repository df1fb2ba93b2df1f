#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"

namespace kestrune {

// One booked fill, entry or exit, as the desk hands it to the journal. A
// plain value; `settings` is the book's effective record and may hold broker
// credentials: only its snapshot is written.
struct TradeEvent {
    std::string symbol;
    std::string event;  // "entry" or "exit"
    std::string side;   // the position's side, "long" or "short"
    std::string book;
    std::string strategy;
    std::string order_side;  // "buy", "sell", "sell_short" or "buy_to_cover"
    std::int32_t quantity = 0;
    double price = 0;
    double score = 0;
    std::vector<std::string> reasons;
    SettingsRecord settings;
    std::int64_t ts_ms = 0;  // below 1: now
    double signed_s = 0;
    double rvol = 0;
    double rsi = 0;
    std::string flow_v;
    double stop_price = 0;
    std::string order_style;  // "cross" or "join"
    std::string trail_mode;   // "base" or "fib_0.75"
    std::string exit_reason;
    std::string regime;     // the market regime's name, such as "BULL_QUIET"
    std::string tape;       // the market regime's class, such as "RANGE"
    std::string held_tape;  // the regime class kept with the position
    std::int32_t et_minutes_from_open = -1;
    double momentum = 0;
    double trend = 0;
    double volatility = 0;
    double flow = 0;
    double pattern = 0;
    double structure = 0;
    double macro = 0;
    std::int32_t bloc_agree = 0;
    double slippage_bps = 0;
    double planned_slip = 0;  // dollars per share
    double entry_px = 0;
    double initial_risk = 0;  // per share
    double realized_r = 0;
    double decision_price = 0;
    double decision_slip_bps = 0;  // positive: filled worse than decided
    std::string origin = "bot";    // or "manual"
    // The booked paper fill's key (paper_fill_key_text), written as "fill"
    // so that the journal can tell a fill it holds; "" for a live fill.
    std::string fill_key = {};
};

}  // namespace kestrune
