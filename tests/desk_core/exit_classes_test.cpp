/*
 * Pins down how exit reasons and exit rules are sorted into classes, and the texts built from
 * them. Reasons are free text matched by substring, so one reason may belong to several classes at
 * once; rules are identifiers compared whole. Two parameterized suites run each table row through
 * all the predicates of its kind, and a plain test fixes the ratchet names and location warnings
 * word for word.
 */
#include "desk_core/exit_classes.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct ReasonCase {
    const char* reason;
    bool wave;
    bool profit;
    bool managed;
    bool protective;
};

// GoogleTest finds this overload through the argument's type and uses it to show the parameter, so
// a failing row is named by its reason instead of by raw bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << '"' << c.reason << '"'; }

class ExitReasonClasses : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ExitReasonClasses, SortBySubstring) {
    const ReasonCase& c = GetParam();
    EXPECT_EQ(kestrune::is_wave_exit_reason(c.reason), c.wave);
    EXPECT_EQ(kestrune::is_profit_exit_reason(c.reason), c.profit);
    EXPECT_EQ(kestrune::is_managed_exit_reason(c.reason), c.managed);
    EXPECT_EQ(kestrune::is_protective_exit_reason(c.reason), c.protective);
}

// The rows guard near misses between substrings. "tp1 ratchet trim (wide+tight)" shares its ending
// with the staged wave exit, yet it must not count as a wave exit. "scale 1/3 (extended, keep
// runner)" is wave and profit, while "scale target fill" is profit alone. An empty or unmatched
// reason belongs to no class.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitReasonClasses,
    ::testing::Values(ReasonCase{"", false, false, false, false},
                      ReasonCase{"trail stop", false, false, true, true},
                      ReasonCase{"wave rolling over", true, true, true, false},
                      ReasonCase{"staged wave exit (wide+tight)", true, true, true, false},
                      ReasonCase{"tp1 ratchet trim (wide+tight)", false, true, true, false},
                      ReasonCase{"scale 1/3 (extended, keep runner)", true, true, false, false},
                      ReasonCase{"scale target fill", false, true, false, false},
                      ReasonCase{"permission died (underwater)", false, false, true, true},
                      ReasonCase{"flatten into close", false, false, false, true},
                      ReasonCase{"Earnings ahead", false, false, false, true},
                      ReasonCase{"earnings flatten", false, false, false, true},
                      ReasonCase{"strategy exit", false, false, true, false},
                      ReasonCase{"Trail Stop", false, false, false, false},  // case-sensitive
                      ReasonCase{"time scratch", false, false, false, false}));

struct RuleCase {
    const char* rule;
    bool level;
    bool anchor;
    bool atr_target;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << '"' << c.rule << '"'; }

class ExitRuleClasses : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ExitRuleClasses, CompareExactly) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(kestrune::is_level_exit_rule(c.rule), c.level);
    EXPECT_EQ(kestrune::is_anchor_exit_rule(c.rule), c.anchor);
    EXPECT_EQ(kestrune::exit_rule_uses_atr_target(c.rule), c.atr_target);
}

// An unknown rule is neither level nor anchor but still uses the ATR target: the empty string and
// the upper-case LOSE_ANCHOR both show it. The two Donchian rules and close_above_sma5 are the
// rows that turn the target off. A rule can be level and anchor together, as lose_session_vwap is.
INSTANTIATE_TEST_SUITE_P(Cases, ExitRuleClasses,
                         ::testing::Values(RuleCase{"", false, false, true}, RuleCase{"lose_anchor", false, true, true},
                                           RuleCase{"lose_session_vwap", true, true, true},
                                           RuleCase{"lose_or_level", true, true, true},
                                           RuleCase{"donchian_10", true, false, false},
                                           RuleCase{"donchian_20", true, false, false},
                                           RuleCase{"close_above_sma5", true, false, false},
                                           RuleCase{"atr_trail", false, false, true},
                                           RuleCase{"LOSE_ANCHOR", false, false, true}));

TEST(ExitRuleTexts, RatchetNamesAndWarnings) {
    EXPECT_EQ(kestrune::ratchet_name("lose_session_vwap", false), "session VWAP ratchet");
    EXPECT_EQ(kestrune::ratchet_name("lose_or_level", true), "opening range ratchet");
    // For lose_anchor the flag picks the wording: true gives the plain name, false adds "swing".
    EXPECT_EQ(kestrune::ratchet_name("lose_anchor", true), "anchor ratchet");
    EXPECT_EQ(kestrune::ratchet_name("lose_anchor", false), "swing anchor ratchet");
    EXPECT_EQ(kestrune::location_warning_text(true),
              "Location warning \u2014 below frozen exit level; soft floor at entry stop, +5% of entry-to-stop risk "
              "every 5m");
    EXPECT_EQ(kestrune::location_warning_text(false),
              "Swing location warning \u2014 below frozen anchor; soft floor at entry stop, +3% of entry-to-stop "
              "risk every 4h");
}

}  // namespace
