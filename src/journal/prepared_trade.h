#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "journal/journal_ghost.h"

namespace kestrune {

// A fill's "trade" line and two-hour follow-up, made before either is
// written, so that a caller can keep them with its own record of the fill
// and have them written after a kill exactly as they were meant.
struct PreparedTrade {
    std::int64_t at = 0;  // the line's time, which names its day file
    std::string line;     // the "trade" record as its day file holds it
    JournalGhost ghost;   // the follow-up it opens
};

// The prepared trade as one JSON object ("at", "line", "ghost").
nlohmann::json prepared_trade_json(const PreparedTrade& trade);

// One prepared trade read back; none when a member is missing or of the
// wrong kind, the time is below 1 or the line is empty.
std::optional<PreparedTrade> read_prepared_trade(const nlohmann::json& value);

// Whether two follow-ups follow the same fill; the range either has seen
// since does not count.
bool same_followed_fill(const JournalGhost& a, const JournalGhost& b);

}  // namespace kestrune
