#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

// One Scout result row. The field names are also the keys of its JSON form.
struct ScoutPick {
    std::string symbol;
    std::string reason;          // rejection text, or scoring reasons joined by ", "
    double score = 0;            // 0 to 100; 0 for a rejected symbol
    double price = 0;
    double dollar_volume = 0;
    double rs_vs_spy = 0;        // change 20 - SPY change 20, a fraction
    double atr_pct = 0;          // ATR / price x 100, 0 when either is missing
    bool passed = false;         // score reached the book's scout_min_score
    std::string side = "long";   // "long" or "short"

    bool operator==(const ScoutPick&) const = default;
};

// The pick as a JSON object keyed by its field names (a non-finite number
// becomes null, as the JSON library writes it).
nlohmann::json scout_pick_json(const ScoutPick& pick);

}  // namespace kestrune
