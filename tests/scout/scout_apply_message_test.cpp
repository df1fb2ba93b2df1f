/*
 * Builds one tally for each wording of the apply message and compares the whole sentence, so a
 * change of punctuation or plural fails as well.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/scout_apply_message.h"

namespace {

using kestrune::ScoutApplyTally;

struct MessageCase {
    ScoutApplyTally tally;
    std::string expected;
};

TEST(ScoutApplyMessage, EveryBranchReadsAsWritten) {
    // The tally is filled by position, so a reordered field would silently change the cases. After
    // the side and the flag that brings in the dropped part, a 0 in the third place selects a "Run
    // Scout first" text. Then come added, dropped, long YES, short YES and the scores on the tape.
    // The "both" text leaves the dropped count out, even at 5.
    const std::vector<MessageCase> cases = {
        {{"short", false, 0, 0, 0, 0, 0, 0}, "Shorts selected \u2014 Run Scout first so Apply can fill Short Monitor."},
        {{"long", true, 0, 0, 3, 0, 0, 0}, "Run Scout first \u2014 nothing to apply."},
        {{"both", false, 0, 0, 0, 0, 0, 0}, "Run Scout first \u2014 nothing to apply."},
        {{"long", false, 5, 0, 0, 2, 0, 0},
         "No new YES picks to add (already on the matching Monitor, or none passed)."},
        {{"long", false, 5, 3, 0, 3, 0, 0}, "Long Monitor: added 3. Short Monitor unchanged."},
        {{"long", true, 3, 2, 1, 2, 0, 2},
         "Long Monitor: added 2, dropped 1 unlocked long lead. Short Monitor unchanged. 2 Scout scores on the tape."},
        {{"long", true, 3, 0, 0, 0, 0, 0},
         "Long Monitor: added 0, dropped 0 unlocked long leads. Short Monitor unchanged."},
        {{"short", true, 4, 1, 2, 0, 1, 0},
         "Short Monitor: added 1, dropped 2 unlocked short leads. Long Monitor unchanged."},
        {{"short", false, 4, 0, 0, 0, 1, 1},
         "Short Monitor: added 0. Long Monitor unchanged. 1 Scout scores on the tape."},
        {{"both", false, 6, 4, 0, 3, 2, 0},
         "Applied to both Monitors \u2014 3 long YES, 2 short YES. Added 4 new names."},
        {{"both", true, 6, 0, 5, 0, 0, 0},
         "Applied to both Monitors \u2014 0 long YES, 0 short YES. Added 0 new names."},
    };
    for (const MessageCase& c : cases) {
        EXPECT_EQ(kestrune::scout_apply_message(c.tally), c.expected) << c.expected;
    }
}

}  // namespace
