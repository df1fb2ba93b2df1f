#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "signals/bars/range_bars.h"
#include "signals/signal_records.h"

namespace kestrune {

// One blocked entry as the per-symbol pass saw it, the input that opens a
// blocked ghost. Plain value; read only by BlockedGhost::from_blocked_entry.
struct BlockedGhostSeed {
    std::string symbol;
    BookKind book = BookKind::swing_long;
    bool is_short = false;
    bool day_entry = false;
    bool live = false;  // the desk's live_trading at the block
    std::string layer;  // "committee" or "execution"
    std::string block_code;
    std::string block_detail;
    std::vector<std::string> also_blocked;
    CommitteeVerdict verdict;
    std::string strategy;
    std::string lead;
    std::string exit_rule;
    std::string regime;
    double entry_price = 0;
    double stop_dist = 0;    // entry (or plan reference) to the plan's stop; 0 lets the ATR decide
    double target_dist = 0;  // 0 when the plan has no target
    double anchor_px = 0;
    double atr = 0;
    std::int32_t qty = 0;  // the sized quantity; 0 from the committee layer
    std::int64_t ts_ms = 0;
    // The book's settings with the desk-wide fields copied in; without them
    // no ghost can be priced.
    std::shared_ptr<const SettingsRecord> settings;
};

// What one decision cycle hands a ghost whose exit book was just evaluated:
// the same inputs the desk's own exit path reads for a real position. The
// pointers belong to the caller and need only live through the call.
struct GhostStepInput {
    double price = 0;
    double atr = 0;
    IndicatorSnapshot daily_snapshot;
    IndicatorSnapshot trigger_snapshot;
    const SettingsRecord* settings = nullptr;        // the exit book's; no step without it
    const SettingsRecord* swing_settings = nullptr;  // the same-side swing book's, for a promotion
    const CommitteeVerdict* verdict = nullptr;       // the committee re-run for this book
    bool exits_allowed = false;
    bool permission = false;
    bool committee_closed = false;
    bool in_flatten_window = false;
    bool earnings_flatten = false;
    bool opening_half_hour = false;
    std::string today;  // US Eastern "YYYY-MM-DD"
    std::int64_t now_ms = 0;
    std::vector<Bar> trigger_bars;
    std::vector<Bar> source_bars;
    MicroBandState micro_bands;
    bool band_trail_on = false;
    bool swing_bands_opening = false;
    bool swing_band_flag = false;
    double four_hour_mid = 0;
    double four_hour_slope = 0;
    bool tape_against = false;
};

}  // namespace kestrune
