#pragma once

#include <array>
#include <string>
#include <string_view>

#include "desk/desk_views.h"
#include "foundation/settings/settings_record.h"

namespace kestrune::ui {

// One figure of the account strip: a label over its value.
struct AccountMetricView {
    std::string label;
    double value = 0;
    bool is_signed = false;  // "%+.2f" in gain or loss colour, else "$%.2f"
};

// The strip above the tabs, copied from the desk in the frame that shows it.
struct AccountStripView {
    static constexpr std::size_t kMetricCount = 7;
    static constexpr std::size_t kEquityMetric = 6;
    std::array<AccountMetricView, kMetricCount> metrics;
    std::string risk_sentence;  // the tooltip of "Equity"
    std::string build_text;     // "Build <version>"
    std::string user_line;      // the account's user name, or empty
};

// The strip for this frame's portfolio summary and desk settings.
AccountStripView account_strip_view(const PortfolioSummary& summary, const SettingsRecord& desk,
                                    std::string_view user_name);

// What one trade risks and how a position is capped, in one sentence.
std::string risk_sentence(const PortfolioSummary& summary, const SettingsRecord& desk);

// Draws the strip: a bordered child "account_strip", full width, 108 high.
void draw_account_strip(const AccountStripView& view);

}  // namespace kestrune::ui
