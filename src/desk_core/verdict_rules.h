#pragma once

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

namespace kestrune {

// Hold permission of a position under the hybrid entry: the slow frame's
// window closed, or (with enable_hybrid_entry) the fast frame's.
bool hybrid_hold_lost(const CommitteeVerdict& slow, const CommitteeVerdict& fast, const SettingsRecord& settings);

// The fast frame lost the hold permission while the slow one still holds it.
bool hybrid_fast_lost_first(const CommitteeVerdict& slow, const CommitteeVerdict& fast,
                            const SettingsRecord& settings);

// With the hybrid entry on, an open window is judged on the fast frame.
bool hybrid_uses_fast_frame(const CommitteeVerdict& verdict, const SettingsRecord& settings);

// The committee no longer backs the position: the score fell under
// min_score, the window closed, the action is "PASS" or permission went
// without a firing window; or, measured from a positive entry score, the
// score dropped 10 points or half of its margin over min_score.
bool hold_signal_faded(const CommitteeVerdict& verdict, const SettingsRecord& settings, double entry_score);

}  // namespace kestrune
