#pragma once

#include <optional>

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

namespace kestrune {

// One book's verdict on one symbol: the six panels heard, their votes
// weighted by the market regime and the book's cluster weights, an optional
// calibrated win-probability vote, then vetoes, size and the book's entry
// model. Pure apart from the calibration lookup (which takes its own lock);
// never fails, and `size_mult` is always a finite 0..1.25.
CommitteeVerdict evaluate_committee(const BookTape& tape, const SettingsRecord& settings);

// What the six panels answered on a tape. They read the tape's market data
// and the settings but none of the gates the tape waives, so a tape that
// differs only in `gate_bypass` is heard the same.
struct HeardPanels {
    // Hears the six panels, each answer built in its place.
    HeardPanels(const BookTape& tape, const SettingsRecord& settings);

    CommitteeVerdict momentum;
    CommitteeVerdict trend;
    CommitteeVerdict volatility_structure;
    CommitteeVerdict flow;
    CommitteeVerdict pattern;
    CommitteeVerdict macro;
};

// evaluate_committee, keeping the panels' answers in `heard`. When `heard`
// holds them already (heard on this tape and settings, or on a tape that
// differs only in `gate_bypass`) the panels are not heard again.
CommitteeVerdict evaluate_committee(const BookTape& tape, const SettingsRecord& settings,
                                    std::optional<HeardPanels>& heard);

}  // namespace kestrune
