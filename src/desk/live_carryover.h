#pragma once

#include <string>
#include <vector>

#include "foundation/result.h"
#include "market/market_records.h"

namespace kestrune {

// What the last live session followed, as the state store kept it: the
// tickers of the rows it saved and the broker order ids those rows waited
// on (their order in flight and their resting stops and targets).
struct LiveSessionTrail {
    std::vector<std::string> tickers;
    std::vector<std::string> order_ids;
};

// A desk that starts on paper after a live session leaves the broker's lots
// to nobody: no stop trails them and no fill of theirs is booked. The note
// that says so, for the log and the Connection tab: the broker's positions
// on the trail's tickers (symbol and signed shares), its working orders
// whose ids the trail holds, and what going live does. Empty when the
// broker holds none of them. A read that failed is named, since the desk
// then cannot tell what the broker holds.
std::string live_carryover_text(const std::string& broker, const LiveSessionTrail& trail,
                                const Result<std::vector<Position>>& positions,
                                const Result<std::vector<BrokerOrder>>& orders);

}  // namespace kestrune
