/*
 * Forces a settings record into its allowed state in one pass over the same object. Numbers are
 * settled first, through the field table and its clamp ranges, then the text settings are reduced
 * to their known words, and a professional posture finally overrides whatever gates the earlier
 * steps left. The scout side is independent of the rest.
 */
#include "foundation/settings/settings_sanitizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace kestrune {
namespace {

template <typename T>
void clamp_field(const ClampRange& range, T& value, const T& compiled_default) {
    // Fields that are neither double nor 32-bit integer compile to an empty body, which lets one
    // visitor serve the whole field table.
    if constexpr (std::is_same_v<T, double>) {
        // Must come before the clamp, which passes NaN through. Infinity becomes the default too,
        // not the upper bound.
        if (!std::isfinite(value)) value = compiled_default;
        value = std::clamp(value, range.low, range.high);
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        value = std::clamp(value, static_cast<std::int32_t>(range.low),
                           static_cast<std::int32_t>(range.high));
    }
}

void clamp_numbers(SettingsRecord& record) {
    // Built once, on the first call, and only read afterwards.
    static const SettingsRecord defaults = make_default_settings();
    for_each_settings_field(
        [](const SettingsFieldSpec& spec, auto& value, const auto& compiled_default) {
            if (spec.clamp.active) clamp_field(spec.clamp, value, compiled_default);
        },
        record, defaults);
    // The Scout's maxima must stay above their minima after both are clamped.
    record.scout_max_price = std::max(record.scout_max_price, record.scout_min_price + 1.0);
    // With a minimum of 3.0 and a maximum of 2.0, the maximum becomes 3.2; the minimum is never
    // lowered.
    record.scout_max_atr_pct = std::max(record.scout_max_atr_pct, record.scout_min_atr_pct + 0.2);
}

void settle_bear_mode(SettingsRecord& record) {
    std::string& mode = record.macro_long_bear_mode;
    // Unknown words are cleared so that the next line treats them like a missing mode and derives
    // one from the older on/off field.
    if (mode != "block" && mode != "penalize" && mode != "off") mode.clear();
    if (mode.empty()) mode = record.block_new_longs_in_bear_regime ? "penalize" : "off";
}

void settle_entry_model(SettingsRecord& record) {
    const std::string& model = record.entry_model;
    if (model != "permission_trigger" && model != "quorum" && model != "score_only") {
        record.entry_model = "committee";
    }
}

void settle_desk_posture(SettingsRecord& record) {
    if (record.desk_posture != "professional" && record.desk_posture != "standard") {
        record.desk_posture.clear();
    }
}

// A professional desk never runs without its regime, chaos, bear and
// probability gates, nor without a breadth floor for longs.
void force_professional_gates(SettingsRecord& record) {
    if (record.desk_posture != "professional") return;
    record.regime_book_gate = true;
    record.perm_block_chaos = true;
    record.macro_long_bear_mode = "block";
    record.block_new_longs_in_bear_regime = true;
    record.enable_probability_bloc = true;
    if (record.macro_breadth_min_long <= 0.0) record.macro_breadth_min_long = 0.38;
}

void settle_scout_side(SettingsRecord& record) {
    if (record.scout_side != "short" && record.scout_side != "both") record.scout_side = "long";
}

}  // namespace

void sanitize_settings(SettingsRecord& record) {
    clamp_numbers(record);
    settle_bear_mode(record);
    settle_entry_model(record);
    settle_desk_posture(record);
    force_professional_gates(record);
    settle_scout_side(record);
}

}  // namespace kestrune
