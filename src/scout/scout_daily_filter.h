#pragma once

#include "foundation/settings/settings_record.h"
#include "scout/scout_daily_metrics.h"
#include "scout/scout_pick.h"

namespace kestrune {

// Scores one symbol's daily input as a long (short_side false) or short
// swing candidate for one book. The settings are the book's record carrying
// the desk-wide scout fields; SCORE_ADX_TREND is the book's own. Always
// returns a pick: a rejected one holds the rejection text, score 0 and
// passed false. The score is always a finite number in 0..100, so a sort
// over picks is well defined whatever the metrics held. No locks, no I/O.
ScoutPick daily_swing_filter(const ScoutDailyMetrics& metrics, const SettingsRecord& settings, bool short_side);

}  // namespace kestrune
