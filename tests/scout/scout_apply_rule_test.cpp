/*
 * Checks when the outcome of a Scout pass may change the monitors, and when a refusal must carry a
 * reason, using one table of outcomes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_apply_rule.h"

namespace {

using kestrune::ScoutPassOutcome;

TEST(ScoutApplyRule, OutageKeepsTheMonitors) {
    struct Case {
        const char* name;
        ScoutPassOutcome outcome;
        bool apply;
        // True where skipped_because must hold text. A pass that is switched off or cancelled is
        // skipped silently, while an outage has to be explained.
        bool says_why;
    };
    // The daily rule needs a total failure: 60 failures of 60 block the apply, 59 of 60 do not.
    // The last row sets neither count and still applies.
    const std::vector<Case> cases = {
        {"auto-scout off", {.auto_scout_on = false, .quotes_received = 250, .daily_requests = 60}, false, false},
        {"cancelled", {.auto_scout_on = true, .cancelled = true, .quotes_received = 250}, false, false},
        {"no quote", {.auto_scout_on = true, .quotes_received = 0}, false, true},
        {"every daily request failed",
         {.auto_scout_on = true, .quotes_received = 250, .daily_requests = 60, .daily_failures = 60},
         false,
         true},
        {"one daily request answered",
         {.auto_scout_on = true, .quotes_received = 250, .daily_requests = 60, .daily_failures = 59},
         true,
         false},
        {"quotes but no candidate still prunes", {.auto_scout_on = true, .quotes_received = 250}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kestrune::ScoutApplyDecision decision = kestrune::scout_apply_decision(c.outcome);
        EXPECT_EQ(decision.apply, c.apply);
        EXPECT_EQ(!decision.skipped_because.empty(), c.says_why);
    }
}

}  // namespace
