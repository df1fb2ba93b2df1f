#pragma once

#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune {

// The 4-hour and daily context of a swing entry: it only adjusts size and
// writes a note, it never vetoes.
struct HtfContext {
    bool valid = false;
    bool boost = false;
    bool reduce = false;
    bool opening_with = false;   // 4-hour bands opening the trade's way
    bool golden_pocket = false;  // 50-61.8 % retracement of a swing running the trade's way
    bool extended = false;       // beyond the 127.2 % extension
    bool coiled = false;         // 4-hour Bollinger inside Keltner
    bool opening_up = false;
    double value = 0;            // 4-hour band middle
    double width_change = 0;     // 4-hour bandwidth change
    std::string note;
};

// `bars` are the hourly trigger bars, `daily_bars` may be empty.
HtfContext htf_context_size_rule(const std::vector<Bar>& bars, const std::vector<Bar>& daily_bars,
                                 double price, bool short_side);

}  // namespace kestrune
