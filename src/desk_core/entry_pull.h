#pragma once

#include <optional>
#include <string>

#include "market/order_side.h"

namespace kestrune {

// A resting entry order of a flat row and what the pass knows of its book.
struct RestingEntry {
    bool market_open = false;
    double qty = 0;                  // shares the row holds
    std::optional<OrderSide> side;   // the pending order's side
    double limit = 0;                // its limit price
    std::string status;              // the broker's status text
    double ask = 0;
    double bid = 0;
    double atr = 0;                  // the entry book's trigger ATR, else the position ATR
    double rvol = 0;                 // the entry book's flow reading
    bool book_closed = false;        // the entry book was evaluated and its window is CLOSED
};

// Why a resting entry should be pulled, with its pass code and the line for
// the row; nothing while it may keep working. A partly filled order is never
// pulled: the shares already bought need their protection, not a cancel.
struct EntryPull {
    std::string pass_code;  // "entry_limit_left_behind" or "entry_signal_decayed"
    std::string message;
};
std::optional<EntryPull> entry_pull(const RestingEntry& entry);

}  // namespace kestrune
