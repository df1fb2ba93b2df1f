/*
 * Pins the rules that decide when a held position has lost its signal, using hand-built verdicts
 * and expected booleans. The first suite runs one verdict per row through hold_signal_faded with a
 * fixed minimum score. The second feeds one open and one closed verdict to the hybrid helpers,
 * swapping their order and the hybrid setting to show which argument counts.
 */
#include "desk_core/verdict_rules.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using kestrune::CommitteeVerdict;
using kestrune::EntryAction;

CommitteeVerdict verdict(double score, const char* window, EntryAction action, bool permission) {
    CommitteeVerdict v;
    v.score = score;
    v.window = window;
    v.action = action;
    v.permission = permission;
    return v;
}

struct FadeCase {
    const char* what;
    CommitteeVerdict verdict;
    double entry_score;
    bool faded;
};

// GoogleTest finds this overload through the namespace of FadeCase and prints the label in place
// of a raw byte dump.
void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.what; }

class HoldSignalFaded : public ::testing::TestWithParam<FadeCase> {};

// min_score 60 throughout.
TEST_P(HoldSignalFaded, ChecksTheVerdictThenTheDropFromEntry) {
    const FadeCase& c = GetParam();
    kestrune::SettingsRecord settings;
    settings.min_score = 60;
    EXPECT_EQ(kestrune::hold_signal_faded(c.verdict, settings, c.entry_score), c.faded);
}

// The drop is measured against the margin, entry score minus minimum. Entering at 70 leaves a
// margin of 10, so 65 (down 5, half) fades and 66 (down 4) holds. Entering at 61 leaves a margin
// of 1, and there even a drop of half does not count. A score of exactly 60 still passes the
// minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldSignalFaded,
    ::testing::Values(FadeCase{"under min score", verdict(59.9, "FIRE", EntryAction::buy, true), 0, true},
                      FadeCase{"window closed", verdict(70, "CLOSED", EntryAction::buy, true), 0, true},
                      FadeCase{"pass", verdict(70, "FIRE", EntryAction::pass, true), 0, true},
                      FadeCase{"no permission, armed", verdict(70, "ARMED", EntryAction::wait, false), 0, true},
                      FadeCase{"no permission but firing", verdict(70, "FIRE", EntryAction::buy, false), 0, false},
                      FadeCase{"entry score 0: steps 1 to 4 only", verdict(60, "ARMED", EntryAction::wait, true), 0, false},
                      FadeCase{"dropped 10", verdict(70, "FIRE", EntryAction::buy, true), 80, true},
                      FadeCase{"dropped half the margin", verdict(65, "FIRE", EntryAction::buy, true), 70, true},
                      FadeCase{"dropped less than half", verdict(66, "FIRE", EntryAction::buy, true), 70, false},
                      FadeCase{"margin of 1 is too thin", verdict(60.5, "FIRE", EntryAction::buy, true), 61, false}));

TEST(HybridRules, SlowAndFastWindows) {
    kestrune::SettingsRecord hybrid;
    hybrid.enable_hybrid_entry = true;
    kestrune::SettingsRecord plain;
    plain.enable_hybrid_entry = false;
    const auto open = verdict(70, "FIRE", EntryAction::buy, true);
    const auto closed = verdict(40, "CLOSED", EntryAction::pass, false);

    // With hybrid off only the first verdict decides; with it on, a closed second verdict is
    // enough to lose the hold.
    EXPECT_TRUE(kestrune::hybrid_hold_lost(closed, open, plain));
    EXPECT_FALSE(kestrune::hybrid_hold_lost(open, closed, plain));
    EXPECT_TRUE(kestrune::hybrid_hold_lost(open, closed, hybrid));
    EXPECT_TRUE(kestrune::hybrid_fast_lost_first(open, closed, hybrid));
    // Once the first verdict is closed too, the fast one no longer counts as lost first.
    EXPECT_FALSE(kestrune::hybrid_fast_lost_first(closed, closed, hybrid));
    EXPECT_FALSE(kestrune::hybrid_fast_lost_first(open, closed, plain));
    EXPECT_TRUE(kestrune::hybrid_uses_fast_frame(open, hybrid));
    EXPECT_FALSE(kestrune::hybrid_uses_fast_frame(closed, hybrid));
    EXPECT_FALSE(kestrune::hybrid_uses_fast_frame(open, plain));
}

}  // namespace
