/*
 * Builds the journal record of an Apply and filters picks by side. The record builder first
 * gathers the indices of the passed picks and sorts those indices, not the picks, then turns the
 * sorted order into a place per pick, so the rows can be written in their original order.
 */
#include "scout/scout_snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/time/time_text.h"

namespace kestrune {
namespace {

// The score a rank sorts by; a NaN would break the ordering, so it sorts last.
double snapshot_rank_key(double score) {
    return std::isnan(score) ? -std::numeric_limits<double>::infinity() : score;
}

}  // namespace

std::vector<ScoutPick> picks_for_side(const std::vector<ScoutPick>& picks, std::string_view side) {
    std::vector<ScoutPick> kept;
    for (const ScoutPick& pick : picks) {
        const bool short_pick = pick.side == "short";
        // For "short" the left side is true and matches short picks; for any other side it is
        // false and matches the rest.
        if (side == "both" || (side == "short") == short_pick) kept.push_back(pick);
    }
    return kept;
}

nlohmann::json scout_snapshot_record(const ScoutSnapshotInput& input) {
    // Gives the reference something to bind to when the pointer is null.
    static const std::vector<ScoutPick> no_picks;
    const std::vector<ScoutPick>& picks = input.picks != nullptr ? *input.picks : no_picks;

    std::vector<std::size_t> passed;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        if (picks[i].passed) passed.push_back(i);
    }
    // The indices were gathered in ascending order, so a stable sort leaves equal scores in pick
    // order.
    std::stable_sort(passed.begin(), passed.end(), [&](std::size_t a, std::size_t b) {
        return snapshot_rank_key(picks[a].score) > snapshot_rank_key(picks[b].score);
    });
    std::vector<std::size_t> rank(picks.size(), 0);
    // Passed scores 2, NaN and 5 at indices 0, 1 and 2 sort to 2, 0, 1, giving places 2, 3 and 1.
    for (std::size_t place = 0; place < passed.size(); ++place) rank[passed[place]] = place + 1;

    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = 0; i < picks.size(); ++i) {
        nlohmann::json row = scout_pick_json(picks[i]);
        // Place 0 marks a pick that did not pass, so its row has no such key.
        if (rank[i] > 0) row["rank_among_passed"] = rank[i];
        rows.push_back(std::move(row));
    }
    return nlohmann::json{{"kind", "scout_snapshot"},
                          {"timestamp", iso_utc_timestamp(input.now_ms)},
                          {"scout_mode", std::string(input.scout_mode)},
                          {"watch_added", input.watch_added},
                          {"watch_removed", input.watch_removed},
                          {"passed_count", passed.size()},
                          {"picks", std::move(rows)}};
}

}  // namespace kestrune
