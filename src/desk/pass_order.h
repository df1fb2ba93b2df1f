#pragma once

#include <string>
#include <vector>

namespace kestrune {

// One row as the pass order sees it, in the symbol table's walk order.
struct PassCandidate {
    std::string ticker;
    bool scored = false;    // the committee has given the row a verdict
    bool exposure = false;  // shares, a working order or a planned entry
};

// The order in which a desk pass evaluates its symbols: hot symbols (a fresh
// quote event) first, then the unscored, then the scored ones with exposure,
// then the rest; each ticker once. While any symbol is unscored the idle
// scored ones wait for a later pass, so a large new watchlist reaches the
// exposed rows early.
std::vector<std::string> desk_pass_order(const std::vector<PassCandidate>& rows,
                                         const std::vector<std::string>& hot);

}  // namespace kestrune
