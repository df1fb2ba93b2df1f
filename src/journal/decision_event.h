#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"

namespace kestrune {

// The eight blocs of a verdict in the order the journal writes them, with
// their JSON keys.
inline constexpr std::size_t kJournalBlocCount = 8;
inline constexpr std::array<const char*, kJournalBlocCount> kJournalBlocKeys = {
    "momentum", "trend", "volatility", "flow", "pattern", "structure", "macro", "probability"};

// One decision of the committee for a symbol's lead book, as the desk hands
// it to the journal. A plain value; the journal writes it only when it
// changed. `settings` is the book's effective record and may hold broker
// credentials: the journal writes only its snapshot, never the record.
struct DecisionEvent {
    std::string symbol;
    std::string book;  // "swing_long", "swing_short", "day_long", "day_short" or "unknown"
    std::string action;
    std::string window;
    std::string gate;
    std::string strategy;
    double score = 0;
    double signed_s = 0;
    double dispersion = 0;
    double size_mult = 0;
    std::int32_t bloc_agree = 0;
    std::array<double, kJournalBlocCount> blocs = {0, 0, 0, 0, 0, 0, 0, 50};
    double p_win = 0.5;
    std::int32_t p_win_n = 0;
    std::array<std::string, kJournalBlocCount> votes;  // the seven cluster labels and the edge label
    double rsi = 0;
    double adx = 0;
    double rvol = 0;
    double hurst = 0;
    double atr = 0;
    double vwap = 0;
    std::vector<std::string> reasons;
    SettingsRecord settings;
    std::int64_t ts_ms = 0;
    double price = 0;
    double bid = 0;
    double ask = 0;
    double spread_pct = 0;
    std::string session;  // the market-state text, such as "open"
    bool holding = false;
    bool short_book = false;
    std::int32_t planned_qty = 0;
    std::int32_t position_qty = 0;
    double stop_price = 0;
    std::string order_style;
    std::string trail_mode;
    bool has_peer = false;
    std::string peer_book;
    std::string peer_action;
    std::string peer_window;
    std::string peer_gate;
    double peer_score = 0;
    double peer_signed_s = 0;
    std::string exec_block;
};

// One entry a gate blocked, as the per-symbol pass hands it to the journal.
// A plain value; `settings` as in DecisionEvent.
struct BlockedEntryEvent {
    std::string symbol;
    std::string book;
    std::string action;
    std::string gate;
    std::string strategy;
    std::string side;
    std::string order_side;  // "sell_short" for a short book, else "buy"
    std::int32_t quantity = 0;
    double price = 0;
    double score = 0;
    double signed_s = 0;
    double rvol = 0;
    double rsi = 0;
    std::string flow_v;
    double stop_price = 0;
    std::string block_reason;
    std::vector<std::string> reasons;
    SettingsRecord settings;
    std::int64_t ts_ms = 0;
    bool force = false;  // write even while decision journaling is off
};

}  // namespace kestrune
