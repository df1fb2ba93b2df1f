#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "journal/ghost_grade.h"
#include "journal/journal_ghost.h"
#include "journal/trade_event.h"

namespace kestrune {

// "trade": the fill's 34 keys, and "fill" for a paper fill named by its key;
// event and side as the fill gave them.
nlohmann::json trade_record_json(const TradeEvent& fill, const std::string& timestamp, const std::string& config_id);

// "ghost": the 18 keys of a graded follow-up, resolved at `timestamp`.
nlohmann::json ghost_record_json(const JournalGhost& ghost, const GhostGrade& grade, const std::string& timestamp,
                                 const std::string& config_id);

// The log lines of a follow-up, on the symbol's channel.
std::string ghost_opened_text(const JournalGhost& ghost);
std::string ghost_graded_text(const JournalGhost& ghost, const GhostGrade& grade);

}  // namespace kestrune
