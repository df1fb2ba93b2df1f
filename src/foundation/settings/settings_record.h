#pragma once

#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/settings/settings_fields.h"

namespace kestrune {

// One complete set of desk or book settings, a plain copyable value. Every
// field and its compiled default comes from the table in settings_fields.h.
// A default-constructed record is not sanitised (its macro_long_bear_mode is
// empty and its ta_profile 1 until the sanitiser and the JSON reader act).
struct SettingsRecord {
#define KESTRUNE_DECLARE_FIELD(kind, name, default_value, place, clamp) \
    settings_field_types::kind name = default_value;
    KESTRUNE_SETTINGS_FIELDS(KESTRUNE_DECLARE_FIELD)
#undef KESTRUNE_DECLARE_FIELD

    bool operator==(const SettingsRecord&) const = default;
};

// The result of a save or hand-over step: ok with an empty message, or not ok
// with an English error text.
using SaveResult = Status;

// The compiled defaults, the base of every JSON parse and factory reset.
SettingsRecord make_default_settings();

// Index into the risk preset table: 0 "Safer (factory)", 1 "Moderate",
// 2 "Aggressive"; 3 means none of them ("Custom").
using RiskPreset = int;
inline constexpr RiskPreset kRiskPresetCustom = 3;

// The label the settings panel shows for a preset.
std::string_view risk_preset_label(RiskPreset preset);

// Sets exactly the four risk fields; a preset below 0 means 0, above 2 means 2.
void apply_risk_preset(SettingsRecord& record, RiskPreset preset);

bool matches_risk_preset(RiskPreset preset, const SettingsRecord& record);

RiskPreset detect_risk_preset(const SettingsRecord& record);

// True when any of the four risk fields exceeds its compiled default.
bool risk_above_defaults(const SettingsRecord& record);

// "alpaca" and "alpaca_pro" exactly as written; anything else is "tradier".
std::string normalize_broker_name(std::string_view broker);

// Whether the desk's broker setting names Alpaca ("alpaca" or "alpaca_pro").
bool is_alpaca_broker(std::string_view broker);

}  // namespace kestrune
