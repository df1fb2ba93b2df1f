#pragma once

#include <cstddef>
#include <string>

namespace kestrune {

// What a finished pass saw of the broker, to decide whether its picks may
// replace the Monitors.
struct ScoutPassOutcome {
    bool auto_scout_on = false;
    bool cancelled = false;
    std::size_t quotes_received = 0;
    std::size_t daily_requests = 0;  // daily-bar requests made for candidates
    std::size_t daily_failures = 0;  // of those, the ones that failed
};

// Whether an automatic pass applies its picks, and why not when it does not.
struct ScoutApplyDecision {
    bool apply = false;
    std::string skipped_because;  // empty when applied or when auto-scout is off
};

// An automatic pass applies only when it was not cancelled and the broker
// answered: a pass that got no quote, or whose every daily request failed,
// would prune every lead from the Monitors during an outage, so it keeps
// them and says why. A pass with data and no passed pick still applies (and
// prunes), as the leads are really gone.
ScoutApplyDecision scout_apply_decision(const ScoutPassOutcome& outcome);

}  // namespace kestrune
