#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "foundation/result.h"

namespace kestrune {

// The key a paper fill is booked under, as one text: the symbol, the
// blotter id ("P<n>") and the fill time, which tell a fill apart also after
// a paper restart has begun the ids again.
std::string paper_fill_key_text(const std::string& symbol, const std::string& id, std::int64_t ts_ms);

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
    // The fill's blotter id: with the symbol and the time, its key, so a
    // booking completed again after a kill finds its line already written.
    std::string fill_id;
};

// Appends the fill to paper_fills.jsonl in the calling thread's data folder;
// nothing for an empty symbol, fewer than 1 share or a fill price that is
// not a finite number above 0; a non-finite reference price is written as 0.
// The desk never reads the file back. Returns the append's outcome (success
// when nothing is to be written); the caller logs the first failure and the
// first success after failures (a FileHealth does that).
Status append_paper_fill(const PaperFillRecord& fill);

// The keys (paper_fill_key_text) of the fills paper_fills.jsonl holds with
// their id; lines without one are passed over. Damaged lines (not JSON, a
// member of the wrong kind, no fill) are passed over too, and their number
// logged once per read. A missing file holds none.
[[nodiscard]] Result<std::set<std::string>> read_paper_fill_keys();

}  // namespace kestrune
