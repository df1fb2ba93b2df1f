#pragma once

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

namespace kestrune {

// One book's verdict on one symbol: the six panels heard, their votes
// weighted by the market regime and the book's cluster weights, an optional
// calibrated win-probability vote, then vetoes, size and the book's entry
// model. Pure apart from the calibration lookup (which takes its own lock);
// never fails, and `size_mult` is always a finite 0..1.25.
CommitteeVerdict evaluate_committee(const BookTape& tape, const SettingsRecord& settings);

}  // namespace kestrune
