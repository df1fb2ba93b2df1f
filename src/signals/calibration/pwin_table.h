#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "signals/calibration/pwin_query.h"

namespace kestrune {

// Trade outcomes of one trading context. The R sums are set only when their
// flag is.
struct PwinBucket {
    int wins = 0;
    int n = 0;
    double sum_r = 0;
    double sum_r2 = 0;
    bool has_r = false;
    double sum_win_r = 0;
    int n_win_r = 0;
    double sum_loss_r = 0;  // losses as positive magnitudes
    int n_loss_r = 0;
    bool has_win_loss = false;
};

// Bucket key to bucket; only buckets with trades are kept.
using PwinTable = std::unordered_map<std::string, PwinBucket>;

// The buckets of a calibration document: its "buckets" member, or the root
// itself when that member is absent. A member of the wrong type makes the
// whole document unusable. The document is downloaded data, so a bucket with
// a count that is negative, beyond int range or not finite, an R sum that is
// not finite, or a square or magnitude sum below zero is left out, and what
// was wrong with it is added to `ignored` when given.
Result<PwinTable> pwin_read_buckets(const nlohmann::json& document, std::vector<std::string>* ignored = nullptr);

// True when the document has a "generated_utc" string of at least 10
// characters and readable buckets of which at least one has trades; that
// stamp is then written to `generated_utc` when given. `why`, when given,
// receives each bucket left out and, for a refused document, the reason.
bool pwin_validate_json(const nlohmann::json& document, std::string* generated_utc = nullptr,
                        std::vector<std::string>* why = nullptr);

// The lookup over a table, from the most specific level to the broadest,
// with the bucket's rate shrunk toward its parent by `shrink_k` pseudo-trades.
// `min_samples` below 1 reads as 1 and a negative `shrink_k` as 0.
PwinResult pwin_answer(const PwinTable& table, const PwinQuery& query, int min_samples, int shrink_k);

}  // namespace kestrune
