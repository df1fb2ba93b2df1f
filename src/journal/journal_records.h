#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "journal/decision_event.h"
#include "journal/journal_config.h"

namespace kestrune {

// The records of the decision journal's day file. `timestamp` is the UTC
// text of the record's time; `config_id` names the "config" record written
// before it.

// "config": kind, timestamp, config_id and the configuration snapshot
// itself, as its compact line.
std::string config_record_line(std::string_view timestamp, const JournalConfigText& config);

// "decision": 26 keys, 28 with "exec_block" (when the event has one) and
// "peer" (when it has a peer), as its compact line. Written straight to
// text: a desk pass writes one for every book decision that changed.
std::string decision_record_line(const DecisionEvent& event, std::string_view timestamp,
                                 std::string_view config_id);

// "blocked_entry": 20 keys.
nlohmann::json blocked_entry_record_json(const BlockedEntryEvent& event, const std::string& timestamp,
                                         const std::string& config_id);

// "manual_order": the caller's object (an empty one when the value is not an
// object) with "kind", "origin" and "timestamp" set over any of its own.
nlohmann::json manual_order_record_json(const nlohmann::json& value, const std::string& timestamp);

}  // namespace kestrune
