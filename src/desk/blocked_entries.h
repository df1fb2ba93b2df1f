#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "journal/blocked_ghost.h"
#include "journal/decision_event.h"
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

// The open blocked-entry episodes of the desk, one per symbol, book and
// side, each with the ghost it opened, and the blocked-entry records of the
// session in order. Worker only: the pass that owns the desk serialises
// every call.
class BlockedEntryBook {
public:
    bool is_tracked(const std::string& symbol, const std::string& book, const std::string& side) const;
    void add_also_blocked(const std::string& symbol, const std::string& book, const std::string& side,
                          const std::string& code);
    void end_episode(const std::string& symbol, const std::string& book, const std::string& side);
    // Opens the episode with the ghost of the seed; a ghost without risk
    // (no settings, no stop) is not kept.
    void open_ghost(const BlockedGhostSeed& seed);
    // Keeps the record when it has a symbol and a price above 0.
    void log_blocked_entry(BlockedEntryEvent event);

    std::vector<BlockedGhost> open_ghosts() const;
    const std::vector<BlockedEntryEvent>& blocked_entries() const { return events_; }

    static constexpr std::size_t kMaxEvents = 1000;

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    std::map<Key, BlockedGhost> episodes_;
    std::vector<BlockedEntryEvent> events_;  // the newest kMaxEvents
};

}  // namespace kestrune
