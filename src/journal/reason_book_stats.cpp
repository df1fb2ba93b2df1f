/*
 * Keeps running counts and sums for closed ghosts and moves them to and from JSON. Each ghost
 * passes through add once, which sorts it into unresolved or one of three graded outcomes; the
 * JSON pair uses the same nine keys, so a new field must be added to both.
 */
#include "journal/reason_book_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "journal/blocked_ghost.h"

namespace kestrune {
namespace {

void count_one(std::int32_t& counter) {
    // Stops at the maximum because signed overflow is undefined behaviour.
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
}

void add_finite(double& sum, double value) {
    if (std::isfinite(value)) sum += value;
}

std::int32_t stats_count(const nlohmann::json& value, const char* key) {
    const std::int64_t n = json_int_field(value, key);
    // Clamped before narrowing: -5 becomes 0 and 3000000000 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::int32_t>::max()));
}

double stats_sum(const nlohmann::json& value, const char* key) { return json_number_field(value, key).value_or(0.0); }

}  // namespace

void ReasonBookStats::add(const BlockedGhost& ghost) {
    // A censored ghost leaves before its results are read, so it touches no sum.
    if (ghost.censored) {
        count_one(unresolved);
        return;
    }
    count_one(resolved);
    // Added for every verdict: a good block with r_net -1.5 lowers both sum_r and sum_good_r by
    // 1.5, while a scratch changes only sum_r.
    add_finite(sum_r, ghost.r_net);
    add_finite(sum_pct, ghost.pct);
    if (ghost.verdict == kGhostGoodBlock) {
        count_one(good);
        add_finite(sum_good_r, ghost.r_net);
    } else if (ghost.verdict == kGhostBadBlock) {
        count_one(bad);
        add_finite(sum_bad_r, ghost.r_net);
    } else {
        count_one(scratch);
    }
}

nlohmann::json ReasonBookStats::to_json() const {
    return nlohmann::json{{"bad", bad},       {"good", good},         {"resolved", resolved},
                          {"scratch", scratch}, {"unresolved", unresolved}, {"sum_bad_r", sum_bad_r},
                          {"sum_good_r", sum_good_r}, {"sum_pct", sum_pct},   {"sum_r", sum_r}};
}

ReasonBookStats ReasonBookStats::from_json(const nlohmann::json& value) {
    ReasonBookStats stats;
    if (!value.is_object()) return stats;
    stats.resolved = stats_count(value, "resolved");
    stats.good = stats_count(value, "good");
    stats.bad = stats_count(value, "bad");
    stats.scratch = stats_count(value, "scratch");
    stats.unresolved = stats_count(value, "unresolved");
    stats.sum_r = stats_sum(value, "sum_r");
    stats.sum_good_r = stats_sum(value, "sum_good_r");
    stats.sum_bad_r = stats_sum(value, "sum_bad_r");
    stats.sum_pct = stats_sum(value, "sum_pct");
    return stats;
}

}  // namespace kestrune
