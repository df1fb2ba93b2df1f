#pragma once

#include <cstdint>

#include "foundation/result.h"
#include "market/order_side.h"

namespace kestrune {

// One ticker's paper position.
struct PaperHolding {
    std::int64_t shares = 0;  // positive long, negative short, 0 flat
    double avg = 0;           // average cost per share; 0 when flat
};

// What one paper fill does to the account.
struct PaperFillEffect {
    PaperHolding after;
    double cash_change = 0;  // sale proceeds in, purchase cost out
    double pnl = 0;          // realised by a "sell" or a "buy_to_cover", else 0
};

// How a paper fill moves cash and the position: the one rule of the paper
// broker, which books each fill by it, and of the equity rebuild, which
// replays the blotter by it. A buy adds to a long and a sell_short to a
// short at the blended average; a sell or buy_to_cover closes at most what
// is held and realises against the average. Refused with the paper
// broker's texts: a side that would flip the position, closing more than
// is held, fewer than 1 share, a price that is not a finite number above 0,
// and a position past the share count the paper book holds (int32).
// Whether the account can pay for the fill is the paper broker's own check.
[[nodiscard]] Result<PaperFillEffect> apply_paper_fill(const PaperHolding& before, OrderSide side,
                                                       std::int32_t qty, double price);

}  // namespace kestrune
