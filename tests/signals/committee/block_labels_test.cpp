/*
 * Checks the lookup from block code to display label: exact codes get their label, while a code
 * without a label is returned as it came in. The lookup is also called from several threads at
 * once, since first use is where shared setup would race.
 */
#include "signals/committee/block_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

TEST(BlockLabel, KnownCodesGiveTheirLabelOthersComeBackUnchanged) {
    // Case, a trailing space or a missing letter stops a match. The explicit length 13 keeps the
    // embedded zero byte and the x after it.
    const std::pair<std::string, std::string> cases[] = {
        {"veto_spread", "Committee veto: spread too wide"},
        {"veto_regime_unknown", "Committee veto: market regime not ready"},
        {"unclassified", "Blocked (unclassified)"},
        {"desk_not_armed", "Desk not armed (Start trading off)"},
        {"adv_cap", "Order over the ADV cap"},
        {"macro_bear_penalty", "macro_bear_penalty"},
        {"max_entries_per_day", "max_entries_per_day"},
        {"VETO_SPREAD", "VETO_SPREAD"},
        {"veto_spread ", "veto_spread "},
        {"veto_sprea", "veto_sprea"},
        {"", ""},
        {std::string("veto_spread\0x", 13), std::string("veto_spread\0x", 13)},
    };
    for (const auto& [code, label] : cases) EXPECT_EQ(block_label(code), label) << code;
}

// Every code the trend permission gate can return is shown with its label.
TEST(BlockLabel, EveryTrendPermissionCodeHasAPermissionRow) {
    for (const char* gate : {"systemic_risk", "incoherent_momentum", "chaos", "bad_location", "below_200",
                             "above_200", "sma50_below_200", "sma50_above_200", "falling_knife", "rising_knife",
                             "counter_trend"}) {
        const std::string code = std::string("perm_") + gate;
        // An unknown code comes back unchanged, so a differing result proves the row exists.
        EXPECT_NE(block_label(code), code) << code;
    }
}

TEST(BlockLabel, FirstCallsFromSeveralThreadsAgree) {
    std::vector<std::string> seen(8);
    {
        // The jthreads join at the closing brace, before seen is read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&seen, i] { seen[i] = block_label("perm_chaos"); });
        }
    }
    for (const std::string& label : seen) EXPECT_EQ(label, "Permission: chaos volatility");
}

}  // namespace
}  // namespace kestrune
