#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// One execution of the paper account; one line of paper_blotter.jsonl.
struct PaperFill {
    std::string symbol;
    std::string side;  // the request's side
    std::int32_t qty = 0;
    double price = 0;
    // "P<n>" when made; a fill of a resting limit carries the limit's "L<n>"
    // in memory, so the desk finds it under the id place() returned.
    std::string id;
    std::string reason;  // the request's note
    double pnl = 0;      // realised by a "sell" or "buy_to_cover", else 0
    std::int64_t ts_ms = 0;
};

// The last quote the desk handed in; 0 means unknown.
struct PaperQuote {
    double bid = 0;
    double ask = 0;
    double last = 0;
};

struct PaperRestingLimit {
    std::string id;  // "L<n>"
    std::string symbol;
    std::string side;
    std::string note;
    std::int32_t qty = 0;
    double limit = 0;
    std::string linked_stop_id;  // the stop leg of a one-cancels-other pair, else ""
};

// A resting stop.
struct PaperRestingOrder {
    std::string id;  // "S<n>"
    std::string symbol;
    std::string side = "sell";  // "sell" or "buy_to_cover"
    std::int32_t qty = 0;
    double stop = 0;
    bool cover = false;           // protects a short and buys to cover
    std::string linked_limit_id;  // the target leg of a one-cancels-other pair, else ""
};

struct PaperPosition {
    std::string symbol;
    std::int32_t qty = 0;  // positive long, negative short
    double avg = 0;        // average cost per share
};

}  // namespace kestrune
