#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

struct BlockedGhost;

// Lifetime results of the ghosts of one block code and book: how often the
// block saved a loss, missed a winner or made no difference, and by how much.
struct ReasonBookStats {
    std::int32_t resolved = 0;    // closed and graded
    std::int32_t good = 0;        // of those, "good_block"
    std::int32_t bad = 0;         // of those, "bad_block"
    std::int32_t scratch = 0;     // of those, anything else
    std::int32_t unresolved = 0;  // censored
    double sum_r = 0;             // r_net over the resolved
    double sum_good_r = 0;
    double sum_bad_r = 0;
    double sum_pct = 0;           // pct over the resolved

    // Counts one closed ghost. A result that is not a finite number counts
    // the ghost but adds nothing to the sums, so one bad record cannot turn a
    // lifetime of statistics into NaN. Counters saturate.
    void add(const BlockedGhost& ghost);

    // {"bad", "good", "resolved", "scratch", "unresolved", "sum_bad_r",
    // "sum_good_r", "sum_pct", "sum_r"}.
    nlohmann::json to_json() const;

    // Reads the form of to_json; a missing or unusable member reads as 0.
    // Never throws.
    static ReasonBookStats from_json(const nlohmann::json& value);
};

}  // namespace kestrune
