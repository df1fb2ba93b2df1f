/*
 * Turns the portfolio summary and desk settings into the account strip's figures and texts, then
 * draws them. The view is built first as plain values, and drawing reads nothing but that view.
 * The risk sentence travels with it and appears as the tooltip of the equity figure.
 */
#include "ui/account_strip.h"

#include <array>
#include <cstdio>

#include <imgui.h>

#include "ui/app_version.h"
#include "ui/drawing_helpers.h"

namespace kestrune::ui {
namespace {

constexpr float kStripHeight = 108.0F;
constexpr float kMetricGap = 28.0F;

}  // namespace

std::string risk_sentence(const PortfolioSummary& summary, const SettingsRecord& desk) {
    // The first target in multiples of the stop distance: a profit multiple of 3 over a stop
    // multiple of 1.5 gives 2.0R. A stop multiple of 0 or less shows 0.0R instead of dividing by
    // it.
    const double first_target = desk.atr_stop_mult > 0 ? desk.atr_profit_mult / desk.atr_stop_mult : 0.0;
    std::array<char, 320> text{};
    // Percent settings are printed unscaled, so 0.5 reads as 0.50%. Text beyond 319 characters
    // would be cut, still terminated.
    std::snprintf(text.data(), text.size(),
                  "Each trade risks %.2f%% of equity ($%.2f), hard-capped at %.2f%%, sized off a %.1f ATR stop "
                  "(first target %.1fR). Position is also capped at %.0f%% of equity ($%.2f) and %.0f%% of "
                  "buying power.",
                  desk.max_dollar_risk_pct, summary.risk_budget, desk.max_trade_risk_pct, desk.atr_stop_mult,
                  first_target, desk.max_position_pct, summary.position_budget, desk.buying_power_pct);
    return text.data();
}

AccountStripView account_strip_view(const PortfolioSummary& summary, const SettingsRecord& desk,
                                    std::string_view user_name) {
    AccountStripView view;
    // The order is the drawing order, and "Equity" must stay at index kEquityMetric (6) or the
    // tooltip moves to another figure.
    view.metrics = {{
        {"Buying power", summary.buying_power, false},
        {"Holdings (mark)", summary.net_value, false},
        {"Holdings cost", summary.net_cost, false},
        {"Open P&L", summary.unrealized_pnl, true},
        {"Realized", summary.realized_pnl, true},
        {"Total P&L", summary.total_pnl, true},
        {"Equity", summary.equity, false},
    }};
    view.risk_sentence = risk_sentence(summary, desk);
    view.build_text = "Build ";
    view.build_text += kAppVersion;
    view.user_line = std::string(user_name);
    return view;
}

void draw_account_strip(const AccountStripView& view) {
    ImGui::BeginChild("account_strip", ImVec2(0, kStripHeight), true);
    for (std::size_t i = 0; i < view.metrics.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, kMetricGap);
        const AccountMetricView& metric = view.metrics[i];
        account_metric(metric.label.c_str(), metric.value, metric.is_signed);
        if (i == AccountStripView::kEquityMetric) help_tooltip(view.risk_sentence.c_str());
    }
    ImGui::SameLine(0, kMetricGap);
    // The group keeps the two lines stacked beside the last figure; without it the second would
    // start back at the left edge.
    ImGui::BeginGroup();
    ImGui::TextDisabled("%s", view.build_text.c_str());
    ImGui::TextUnformatted(view.user_line.c_str());
    ImGui::EndGroup();
    // ImGui requires this call whatever BeginChild returned.
    ImGui::EndChild();
}

}  // namespace kestrune::ui
