#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "scout/scout_pick.h"

namespace kestrune {

// The most names an Apply grows the watchlist to; a longer list is not cut.
inline constexpr std::size_t kMonitorListCap = 48;

// The watchlist an Apply leaves and how it got there.
struct MonitorMerge {
    std::vector<std::string> list;
    std::size_t added = 0;
    std::size_t removed = 0;  // names of the current list that are gone

    bool operator==(const MonitorMerge&) const = default;
};

// The Scout's passed picks merged into the current watchlist. A manual pass
// keeps every current name; an automatic pass keeps only the locked names and
// the keep set (the other side's Monitor) and prunes the rest. Locked and
// keep names missing from the list are appended in symbol order. Passed picks
// not listed yet follow in pick order: at most max(limit, 1) of them, and
// none once the list holds kMonitorListCap names. An empty result is
// ["SPY"].
MonitorMerge merge_monitor_list(const std::vector<std::string>& current, const std::vector<ScoutPick>& picks,
                                const std::set<std::string>& locked, int limit, bool automatic,
                                const std::set<std::string>& keep);

}  // namespace kestrune
