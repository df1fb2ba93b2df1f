#pragma once

#include <cstdint>
#include <string>

#include "foundation/result.h"

namespace kestrune {

// One paper fill as the desk booked it, for judging paper trading later.
struct PaperFillRecord {
    std::string symbol;
    std::string book;
    std::string side;
    std::string strategy;
    std::string role;
    std::int32_t quantity = 0;
    double fill_price = 0;
    double reference_price = 0;  // the price the fill is measured against
    std::int64_t ts_ms = 0;
};

// Appends the fill to paper_fills.jsonl in the calling thread's data folder;
// nothing for an empty symbol, fewer than 1 share or a fill price that is
// not a finite number above 0; a non-finite reference price is written as 0.
// The desk never reads the file back. Returns the append's outcome (success
// when nothing is to be written); the caller logs the first failure and the
// first success after failures (a FileHealth does that).
Status append_paper_fill(const PaperFillRecord& fill);

}  // namespace kestrune
