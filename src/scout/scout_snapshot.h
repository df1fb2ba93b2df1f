#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scout/scout_pick.h"

namespace kestrune {

// The picks an Apply works with for the Scout side: "short" keeps the short
// picks, "both" all of them, any other side the ones that are not short.
// Their order stays.
std::vector<ScoutPick> picks_for_side(const std::vector<ScoutPick>& picks, std::string_view side);

// What an Apply did, for its journal record.
struct ScoutSnapshotInput {
    std::int64_t now_ms = 0;
    std::string_view scout_mode;
    std::size_t watch_added = 0;
    std::size_t watch_removed = 0;
    const std::vector<ScoutPick>* picks = nullptr;  // after the side filter; null counts as none
};

// The "scout_snapshot" journal record: the Apply's side and merge counts and
// every pick in order, passed or not; a passed pick also carries
// "rank_among_passed", its 1-based place among the passed picks by score,
// highest first (ties in pick order, a score that is not a number last).
nlohmann::json scout_snapshot_record(const ScoutSnapshotInput& input);

}  // namespace kestrune
