#pragma once

#include <string>
#include <string_view>

#include "foundation/settings/settings_record.h"

// Turns an approved entry into a whole number of shares. Pure functions: the
// desk's per-symbol pass calls them once per entry candidate.
namespace kestrune {

struct PositionSize {
    int shares = 0;               // whole shares to trade; 0 when blocked
    double dollar_risk = 0;       // capped budget; shares x stop distance once sized
    double per_share_risk = 0;    // stop distance + 2 x slippage + 2 x commission
    double notional = 0;          // shares x entry price
    bool blocked = false;
    std::string reason;           // English reason when blocked
};

// The desk maps these texts onto gate codes by searching them, so they are an
// interface: never reword them.
inline constexpr std::string_view kSizeMissingInputs = "Missing price/stop/equity";
inline constexpr std::string_view kSizeNoCommitteeSize = "Committee wait/pass - no size";
inline constexpr std::string_view kSizeRrAfterCosts =
    "Net R:R below the minimum after estimated entry and exit costs";
inline constexpr std::string_view kSizeZeroBudget = "Zero risk budget (regime or ATR)";
inline constexpr std::string_view kSizeNoBuyingPower = "Not enough buying power";
inline constexpr std::string_view kSizeRoundedToZero = "Size rounded to 0";

// The book settings sizing reads.
struct SizingSettings {
    double max_dollar_risk_pct = 0;
    double max_trade_risk_pct = 0;
    double max_position_pct = 0;
    double buying_power_pct = 0;
    double min_rr = 0;
    double min_rr_score_premium = 0;
    double min_score = 0;
    double slippage_bps = 0;
    double commission_per_share = 0;
};

SizingSettings sizing_settings(const SettingsRecord& book);

// What one entry candidate brings to sizing.
struct SizingRequest {
    double equity = 0;
    double score = 0;              // committee score 0..100
    double stop_distance = 0;      // per share, entry to stop
    double reward_distance = 0;    // per share, entry to target; 0 or less: no target
    double entry_price = 0;
    std::string_view regime;       // the desk's market regime name
    double size_mult = 0;          // 0 on WAIT or PASS
    double buying_power = 0;       // 0 or less: the desk has no figure
    bool short_side = false;
    bool fade_rally = false;       // the desk strategy is "Fade Rally"
    int open_position_limit = 0;   // cash_max_open when an account mode is on, else 0
};

// Score factor x regime factor x size multiplier; 0 when the size multiplier
// is not positive or the regime is unknown.
double regime_risk_factor(double score, std::string_view regime, double size_mult,
                          bool short_side, bool fade_rally);

PositionSize size_position(const SizingRequest& request, const SizingSettings& settings);

}  // namespace kestrune
