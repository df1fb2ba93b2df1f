/*
 * Builds the new watchlist in two steps, first the names that stay and then the passed picks, with
 * one set of taken names guarding both against repeats.
 */
#include "scout/monitor_merge.h"

#include <algorithm>
#include <unordered_set>

namespace kestrune {
namespace {

// Appends the name unless the list holds it already.
void take_name(std::vector<std::string>& list, std::unordered_set<std::string>& taken, const std::string& name) {
    if (taken.insert(name).second) list.push_back(name);
}

}  // namespace

MonitorMerge merge_monitor_list(const std::vector<std::string>& current, const std::vector<ScoutPick>& picks,
                                const std::set<std::string>& locked, int limit, bool automatic,
                                const std::set<std::string>& keep) {
    MonitorMerge merge;
    std::unordered_set<std::string> taken;
    if (automatic) {
        for (const std::string& name : current) {
            if (locked.contains(name) || keep.contains(name)) take_name(merge.list, taken, name);
        }
        // The ordered set puts the missing names in symbol order; those already listed are
        // skipped.
        std::set<std::string> kept = locked;
        kept.insert(keep.begin(), keep.end());
        for (const std::string& name : kept) take_name(merge.list, taken, name);
    } else {
        merge.list = current;
        taken.insert(current.begin(), current.end());
        for (const std::string& name : locked) take_name(merge.list, taken, name);
    }

    // Clamping before the cast keeps a negative limit from becoming a huge unsigned count.
    const std::size_t most_added = static_cast<std::size_t>(std::max(limit, 1));
    for (const ScoutPick& pick : picks) {
        // Skipped picks use up none of the allowance.
        if (!pick.passed || pick.symbol.empty() || taken.contains(pick.symbol)) continue;
        if (merge.added >= most_added || merge.list.size() >= kMonitorListCap) break;
        take_name(merge.list, taken, pick.symbol);
        ++merge.added;
    }

    // Counted before the SPY fallback, so pruning a lone unlocked name reports 1 removed although
    // the list still has one entry. A pruned name that returns as a pick is not counted.
    merge.removed = static_cast<std::size_t>(
        std::count_if(current.begin(), current.end(), [&](const std::string& name) { return !taken.contains(name); }));
    if (merge.list.empty()) merge.list = {"SPY"};
    return merge;
}

}  // namespace kestrune
