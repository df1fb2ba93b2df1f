#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "journal/blocked_ghost.h"
#include "market/market_records.h"

namespace kestrune {

// What opens one blocked ghost: the evaluation's book and verdict, the
// block, and the plan the entry would have had.
struct GhostOpening {
    std::string symbol;
    BookKind book = BookKind::swing_long;
    bool short_side = false;
    bool live = false;
    std::string layer;  // "committee" or "execution"
    std::string block_code;
    std::string block_detail;
    std::vector<std::string> further_codes;
    CommitteeVerdict verdict;
    std::string strategy;
    std::string lead_name;
    std::string exit_kind;
    std::string regime;
    double entry_price = 0;
    double stop = 0;
    double target = 0;
    double reference_price = 0;
    const std::vector<Bar>* trigger_bars = nullptr;
    double atr = 0;
    std::int32_t shares = 0;
    std::int64_t now_ms = 0;
    std::shared_ptr<const SettingsRecord> settings;  // the book's effective record
};

// The seed of the ghost, or none when there is no entry price or no code.
std::optional<BlockedGhostSeed> blocked_ghost_seed(const GhostOpening& opening);

}  // namespace kestrune
