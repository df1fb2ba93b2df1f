/*
 * Turns the four risk fields of a settings record into a named preset and back, and settles broker
 * names. The preset table is the single source: applying a preset copies a row into a record,
 * matching builds a reference record from the same row, and detection tries the rows in order.
 * Comparisons share one small tolerance, and the functions keep no state between calls.
 */
#include "foundation/settings/settings_record.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrune {
namespace {

struct RiskFields {
    double max_dollar_risk_pct;
    double max_trade_risk_pct;
    double max_position_pct;
    double buying_power_pct;
};

// The row index is the preset number, so rows must stay in step with the labels below, which hold
// one more entry for index 3.
constexpr std::array<RiskFields, 3> kRiskPresets{{
    {1.0, 2.0, 15.0, 98.0},
    {1.5, 3.0, 25.0, 99.0},
    {2.5, 5.0, 40.0, 100.0},
}};

constexpr std::array<std::string_view, 4> kRiskPresetLabels{
    "Safer (factory)", "Moderate", "Aggressive", "Custom"};

// Risk values typed into the panel carry float noise; this tolerance keeps a
// preset recognisable without letting a real change pass as one.
constexpr double kRiskTolerance = 1e-6;

// A NaN on either side gives false, so a record holding one matches no preset and is detected as
// custom.
bool near(double a, double b) { return std::fabs(a - b) < kRiskTolerance; }

}  // namespace

SettingsRecord make_default_settings() { return SettingsRecord{}; }

std::string_view risk_preset_label(RiskPreset preset) {
    // Out-of-range numbers are clamped into the table: -1 reads label 0 and 7 reads label 3.
    return kRiskPresetLabels[static_cast<std::size_t>(std::clamp(preset, 0, kRiskPresetCustom))];
}

void apply_risk_preset(SettingsRecord& record, RiskPreset preset) {
    const RiskFields& values = kRiskPresets[static_cast<std::size_t>(std::clamp(preset, 0, 2))];
    record.max_dollar_risk_pct = values.max_dollar_risk_pct;
    record.max_trade_risk_pct = values.max_trade_risk_pct;
    record.max_position_pct = values.max_position_pct;
    record.buying_power_pct = values.buying_power_pct;
}

bool matches_risk_preset(RiskPreset preset, const SettingsRecord& record) {
    SettingsRecord reference = make_default_settings();
    // Only the four risk fields are compared afterwards, so the defaults in the rest of the
    // reference have no effect.
    apply_risk_preset(reference, preset);
    return near(record.max_dollar_risk_pct, reference.max_dollar_risk_pct) &&
           near(record.max_trade_risk_pct, reference.max_trade_risk_pct) &&
           near(record.max_position_pct, reference.max_position_pct) &&
           near(record.buying_power_pct, reference.buying_power_pct);
}

RiskPreset detect_risk_preset(const SettingsRecord& record) {
    for (RiskPreset preset = 0; preset < kRiskPresetCustom; ++preset) {
        if (matches_risk_preset(preset, record)) return preset;
    }
    return kRiskPresetCustom;
}

bool risk_above_defaults(const SettingsRecord& record) {
    const SettingsRecord defaults = make_default_settings();
    // The tolerance is added to the default, so float noise such as 1e-9 above it does not count
    // as higher risk.
    return record.max_dollar_risk_pct > defaults.max_dollar_risk_pct + kRiskTolerance ||
           record.max_trade_risk_pct > defaults.max_trade_risk_pct + kRiskTolerance ||
           record.max_position_pct > defaults.max_position_pct + kRiskTolerance ||
           record.buying_power_pct > defaults.buying_power_pct + kRiskTolerance;
}

std::string normalize_broker_name(std::string_view broker) {
    if (broker == "alpaca_pro") return "alpaca_pro";
    if (broker == "alpaca") return "alpaca";
    return "tradier";
}

bool is_alpaca_broker(std::string_view broker) { return broker == "alpaca" || broker == "alpaca_pro"; }

}  // namespace kestrune
