#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/settings/settings_record.h"
#include "scout/scout_daily_metrics.h"
#include "scout/scout_pick.h"

namespace kestrune {

// The desk switches a pass reads, taken at the Scout's edge.
struct ScoutDeskSwitches {
    bool margin_account = false;
    std::string scout_side = "long";  // "long", "short" or "both"
    bool enable_swing_long = true;
    bool enable_swing_short = false;
    bool enable_day_long = false;
};

// Which books a pass scores for and on which side. Without a margin account
// the side is "long" and the short book is off.
struct ScoutBookPlan {
    std::string side = "long";
    bool swing_long = false;
    bool swing_short = false;
    bool day_long = false;

    bool any() const { return swing_long || swing_short || day_long; }
};

ScoutBookPlan scout_book_plan(const ScoutDeskSwitches& desk);

// The three book records a pass scores with, each carrying the desk's Scout
// thresholds and its own SCORE_ADX_TREND.
struct ScoutBookRecords {
    SettingsRecord swing_long;
    SettingsRecord swing_short;
    SettingsRecord day_long;
};

// One symbol's picks, in order: swing long, swing short, day long, each when
// its book is on and the side allows it.
std::vector<ScoutPick> score_scout_symbol(const ScoutDailyMetrics& metrics, const ScoutBookPlan& plan,
                                          const ScoutBookRecords& books);

// The closing status of a pass: "Scout done: " + passed + kind + " from " +
// universe size + " names".
std::string scout_done_text(std::size_t passed, std::string_view side, std::size_t universe_size);

}  // namespace kestrune
