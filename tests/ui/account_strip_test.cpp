/*
 * Checks the seven figures and the risk sentence of the account strip against a fixed portfolio
 * summary. The view's metrics are compared by position with a table, so their order counts as much
 * as their content, while the risk sentence is compared as finished text. The tests share no
 * state: each takes a fresh summary and default settings and makes its changes on local copies.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/account_strip.h"
#include "ui/app_version.h"

namespace kestrune::ui {
namespace {

// The figures agree with one another: net value -1,500 less net cost -1,400 is the open loss of
// -100, and 250 realized less that 100 is 150 in total.
PortfolioSummary sample_summary() {
    PortfolioSummary summary;
    summary.equity = 25'000;
    summary.cash = 20'000;
    summary.buying_power = 50'000;
    summary.net_value = -1'500;
    summary.net_cost = -1'400;
    summary.unrealized_pnl = -100;
    summary.realized_pnl = 250;
    summary.total_pnl = 150;
    summary.risk_budget = 375;
    summary.position_budget = 6'250;
    return summary;
}

TEST(AccountStrip, ShowsSevenFiguresInTheirOrderWithSignedPnl) {
    const AccountStripView view = account_strip_view(sample_summary(), make_default_settings(), "");
    struct Expected {
        const char* label;
        double value;
        bool is_signed;
    };
    const std::vector<Expected> expected = {
        {"Buying power", 50'000, false}, {"Holdings (mark)", -1'500, false}, {"Holdings cost", -1'400, false},
        {"Open P&L", -100, true},        {"Realized", 250, true},            {"Total P&L", 150, true},
        {"Equity", 25'000, false},
    };
    // Asserted rather than expected, because the loop below indexes both lists with the same i.
    ASSERT_EQ(view.metrics.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(view.metrics[i].label, expected[i].label) << i;
        EXPECT_EQ(view.metrics[i].value, expected[i].value) << i;
        EXPECT_EQ(view.metrics[i].is_signed, expected[i].is_signed) << i;
    }
    // The constant is an index into metrics, so reordering the list has to move it too.
    EXPECT_EQ(view.metrics[AccountStripView::kEquityMetric].label, "Equity");
    EXPECT_EQ(view.build_text, "Build 1.2.59");
    EXPECT_EQ(kAppVersion, "1.2.59");
    EXPECT_EQ(view.user_line, "");
    EXPECT_EQ(account_strip_view(sample_summary(), make_default_settings(), "trader@example.test").user_line,
              "trader@example.test");
}

TEST(AccountStrip, TheRiskSentenceReadsTheDeskSettingsAndBudgets) {
    SettingsRecord desk = make_default_settings();
    desk.max_dollar_risk_pct = 1.5;
    desk.max_trade_risk_pct = 3.0;
    desk.atr_stop_mult = 2.0;
    desk.atr_profit_mult = 5.0;
    desk.max_position_pct = 25.0;
    desk.buying_power_pct = 99.0;
    // 375 is 1.5% of 25,000 and 6,250 is 25% of it. The first target is the profit multiple over
    // the stop multiple, 5.0 / 2.0 = 2.5R.
    EXPECT_EQ(risk_sentence(sample_summary(), desk),
              "Each trade risks 1.50% of equity ($375.00), hard-capped at 3.00%, sized off a 2.0 ATR stop (first "
              "target 2.5R). Position is also capped at 25% of equity ($6250.00) and 99% of buying power.");

    // No stop distance: the first target reads 0.0R instead of a division
    // by zero.
    desk.atr_stop_mult = 0;
    EXPECT_NE(risk_sentence(sample_summary(), desk).find("sized off a 0.0 ATR stop (first target 0.0R)"),
              std::string::npos);
}

TEST(AccountStrip, HugeAndMissingFiguresStayInsideTheSentence) {
    PortfolioSummary summary = sample_summary();
    // Written out, 1e300 has 301 digits before its decimal point. With the 35 characters ahead of
    // it that is 336, so the cut falls inside this number.
    summary.risk_budget = 1e300;
    summary.position_budget = std::numeric_limits<double>::quiet_NaN();
    SettingsRecord desk = make_default_settings();
    desk.atr_stop_mult = std::numeric_limits<double>::quiet_NaN();
    const std::string sentence = risk_sentence(summary, desk);
    // Cut at the buffer, never past it, and still a readable start.
    EXPECT_LT(sentence.size(), 320U);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(sentence.rfind("Each trade risks 1.50% of equity ($1", 0), 0U);
}

}  // namespace
}  // namespace kestrune::ui
