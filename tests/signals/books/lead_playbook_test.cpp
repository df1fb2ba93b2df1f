/*
 * Checks how much conviction a lead playbook needs, and when a slow verdict that says wait may
 * take over the entry of a fast one. The upgrade edits the slow verdict in place and returns
 * whether it did, so the table test passes in a copy and compares it with the original afterwards.
 * Both score limits start from min_score, lowered by a slack for the slow verdict and raised by an
 * add for the fast one.
 */
#include "signals/books/lead_playbook.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kestrune {
namespace {

TEST(LeadConvictionThreshold, HybridAddsButNeverPassesTheCap) {
    SettingsRecord s;
    s.lead_conviction_min = 0.6;
    s.hybrid_lead_conviction_add = 0.5;
    s.enable_hybrid_entry = true;
    // 0.6 + 0.5 would be 1.1 and is held at 0.95. The add needs both the flag and
    // enable_hybrid_entry; if one of them is off, the plain 0.6 stands.
    EXPECT_DOUBLE_EQ(lead_conviction_threshold(s, true), 0.95);
    EXPECT_DOUBLE_EQ(lead_conviction_threshold(s, false), 0.6);
    s.hybrid_lead_conviction_add = 0.1;
    EXPECT_DOUBLE_EQ(lead_conviction_threshold(s, true), 0.7);
    s.enable_hybrid_entry = false;
    EXPECT_DOUBLE_EQ(lead_conviction_threshold(s, true), 0.6);
}

// Reason and gate text are made from the action, so a test can tell which verdict a reason came
// from.
CommitteeVerdict verdict(EntryAction action, double score, double size, bool permission) {
    CommitteeVerdict v;
    v.action = action;
    v.score = score;
    v.size_mult = size;
    v.permission = permission;
    v.reasons = {std::string(entry_action_text(action)) + " reason"};
    v.gate = entry_action_text(action);
    return v;
}

struct HybridCase {
    const char* name;
    CommitteeVerdict slow;
    CommitteeVerdict fast;
    bool enabled;
    bool upgrades;
};

class HybridEntryUpgrade : public ::testing::TestWithParam<HybridCase> {};

// min_score 60, slack 5 and fast add 8: the slow tape needs 55, the fast 68.
TEST_P(HybridEntryUpgrade, OnlyAPermittedWaitBorrowsASizedFastEntry) {
    const HybridCase c = GetParam();
    SettingsRecord s;
    s.min_score = 60;
    s.hybrid_slow_score_slack = 5;
    s.hybrid_fast_score_add = 8;
    s.enable_hybrid_entry = c.enabled;
    CommitteeVerdict slow = c.slow;
    EXPECT_EQ(hybrid_entry_upgrade(slow, c.fast, s), c.upgrades) << c.name;
    // A refusal must leave the slow verdict's action and reasons as they were. The early return
    // keeps the upgrade checks below from running on it.
    if (!c.upgrades) {
        EXPECT_EQ(slow.action, c.slow.action) << c.name;
        EXPECT_EQ(slow.reasons, c.slow.reasons) << c.name;
        return;
    }
    EXPECT_EQ(slow.action, c.fast.action);
    EXPECT_DOUBLE_EQ(slow.score, c.fast.score);
    // Permission remains the slow verdict's own. The fast verdicts in the upgrading rows have
    // none, so copying a fast verdict whole would fail here.
    EXPECT_TRUE(slow.permission);
    // The slow verdict's old reason is replaced: the hybrid note comes first, then the fast
    // reason.
    ASSERT_EQ(slow.reasons.size(), 2u);
    EXPECT_EQ(slow.reasons[0], "Hybrid: slow permission + fast trigger (score+8)");
    EXPECT_EQ(slow.reasons[1], c.fast.reasons[0]);
}

// Ordered comparisons with NaN are false, so the rule has to ask whether a score or size is high
// enough. Asking whether it is too low would let NaN through.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// A score on its limit passes and one 0.1 under it fails: 55 against 54.9 for the slow verdict, 68
// against 67.9 for the fast. A safe entry of size 0.5 can be borrowed just like a buy, while a
// size of 0 cannot.
INSTANTIATE_TEST_SUITE_P(
    Cases, HybridEntryUpgrade,
    ::testing::Values(
        HybridCase{"upgrade", verdict(EntryAction::wait, 55, 0, true), verdict(EntryAction::buy, 68, 1, false), true, true},
        HybridCase{"safe fast", verdict(EntryAction::wait, 58, 0, true), verdict(EntryAction::safe, 70, 0.5, false), true, true},
        HybridCase{"switched off", verdict(EntryAction::wait, 58, 0, true), verdict(EntryAction::buy, 70, 1, false), false, false},
        HybridCase{"no permission", verdict(EntryAction::wait, 58, 0, false), verdict(EntryAction::buy, 70, 1, false), true, false},
        HybridCase{"slow already safe", verdict(EntryAction::safe, 58, 0.5, true), verdict(EntryAction::buy, 90, 1, false), true, false},
        HybridCase{"slow too weak", verdict(EntryAction::wait, 54.9, 0, true), verdict(EntryAction::buy, 70, 1, false), true, false},
        HybridCase{"fast too weak", verdict(EntryAction::wait, 58, 0, true), verdict(EntryAction::buy, 67.9, 1, false), true, false},
        HybridCase{"fast waits", verdict(EntryAction::wait, 58, 0, true), verdict(EntryAction::wait, 70, 0, false), true, false},
        HybridCase{"fast without size", verdict(EntryAction::wait, 58, 0, true), verdict(EntryAction::buy, 70, 0, false), true, false},
        HybridCase{"nan slow score", verdict(EntryAction::wait, kNan, 0, true), verdict(EntryAction::buy, 70, 1, false), true, false},
        HybridCase{"nan fast size", verdict(EntryAction::wait, 58, 0, true), verdict(EntryAction::buy, 70, kNan, false), true, false}));

TEST(HybridEntryUpgrade, ReasonNamesTheIntegerPartOfTheFastAdd) {
    SettingsRecord s;
    s.min_score = 50;
    // The fast verdict needs 50 + 7.9 = 57.9, so 60 passes. The text shows 7 because the fraction
    // is cut off and not rounded. The slack and enable_hybrid_entry are left at their defaults, so
    // the test also depends on hybrid entry being on by default.
    s.hybrid_fast_score_add = 7.9;
    CommitteeVerdict slow = verdict(EntryAction::wait, 50, 0, true);
    ASSERT_TRUE(hybrid_entry_upgrade(slow, verdict(EntryAction::buy, 60, 1, false), s));
    EXPECT_EQ(slow.reasons.front(), "Hybrid: slow permission + fast trigger (score+7)");
}

}  // namespace
}  // namespace kestrune
