#pragma once

#include <string>

#include "foundation/text/json_object_writer.h"
#include "journal/decision_event.h"

namespace kestrune {

// What a decision record stands for: "hold_update" while the row holds a
// position, "new_order" when the verdict fires a full or reduced entry
// ("BUY" or "SAFE" with window "FIRE"), else "rejection".
std::string decision_kind(const DecisionEvent& event);

// The part of a decision that counts as a change: book, action, window,
// gate, the score to the whole point, signed S in twentieths (both rounded
// half away from zero), strategy and execution block, joined with "|". A
// score or signed S that is not a finite number reads "nan".
std::string decision_summary(const DecisionEvent& event);

// How far the decision stood from each entry line of its book: 13 keys, the
// gaps positive past the line ("rvol_applies" tells whether the volume line
// binds, which it does for day books only), as the record's compact object.
std::string decision_checks_text(const DecisionEvent& event);
// The same members written into an object the caller has open.
void write_decision_checks(const DecisionEvent& event, JsonObjectWriter& checks);

// symbol "|" book "|" block reason "|" the 15-minute bucket of the epoch the
// time falls in (0 for a time below 1): one blocked_entry line per key.
std::string blocked_entry_key(const BlockedEntryEvent& event);

}  // namespace kestrune
