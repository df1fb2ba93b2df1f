#pragma once

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

// The six panels the entry committee hears. Each reads one book's tape and
// answers with a bloc score 0..100 (50 neutral, above bullish) and a short
// label, carried in a CommitteeVerdict: its own bloc and label fields and its
// final vote in `signed_s`. Pure functions.
namespace kestrune {

// `momentum`, `momentum_label`, `reasons`; "NO DATA" without trigger data.
CommitteeVerdict momentum_panel(const BookTape& tape, const SettingsRecord& settings);

// `trend`, `trend_label`.
CommitteeVerdict trend_panel(const BookTape& tape, const SettingsRecord& settings);

// `volatility`, `volatility_label`, `structure`, `structure_label`; the
// structure vote in `signed_s`.
CommitteeVerdict volatility_structure_panel(const BookTape& tape, const SettingsRecord& settings);

// `flow`, `flow_label`.
CommitteeVerdict flow_panel(const BookTape& tape, const SettingsRecord& settings);

// `pattern`, `pattern_label`.
CommitteeVerdict pattern_panel(const BookTape& tape, const SettingsRecord& settings);

// `macro`, `macro_label`; "SYSTEMIC RISK" with its reason under market stress.
CommitteeVerdict macro_panel(const BookTape& tape, const SettingsRecord& settings);

}  // namespace kestrune
