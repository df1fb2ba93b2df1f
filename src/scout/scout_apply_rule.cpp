/*
 * Judges a finished pass by its tallies, with the silent refusals tested first.
 */
#include "scout/scout_apply_rule.h"

namespace kestrune {

ScoutApplyDecision scout_apply_decision(const ScoutPassOutcome& outcome) {
    if (!outcome.auto_scout_on || outcome.cancelled) {
        return {};
    }
    if (outcome.quotes_received == 0) {
        return {false, "Auto-scout kept the Monitors: the broker returned no quote"};
    }
    // Without the zero test, 0 failures of 0 requests would count as a total failure.
    if (outcome.daily_requests > 0 && outcome.daily_failures >= outcome.daily_requests) {
        return {false, "Auto-scout kept the Monitors: every daily-bar request failed"};
    }
    return {true, {}};
}

}  // namespace kestrune
