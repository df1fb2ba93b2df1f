#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune {

// What one Apply did, for its message.
struct ScoutApplyTally {
    std::string_view side;       // the Scout side: "short", "both", else long
    bool automatic = false;
    std::size_t picks = 0;       // picks after the side filter
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t long_yes = 0;    // passed picks whose side is not "short"
    std::size_t short_yes = 0;   // passed short picks
    std::size_t leads = 0;       // rows that took a new Scout lead
};

// The Scout status line and desk note an Apply leaves.
std::string scout_apply_message(const ScoutApplyTally& tally);

}  // namespace kestrune
