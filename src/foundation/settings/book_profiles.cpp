/*
 * Fits a settings record to one of the trading books and maps books to indexes, names and file
 * names. StrategyProfile takes its own record and normalises it on construction: general
 * sanitising first, then the limits and strategy switches of the kind, and the playbook last,
 * because an accepted playbook replaces the switches the kind just set. The helpers change the
 * record in place, so their order matters.
 */
#include "foundation/settings/book_profiles.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "foundation/settings/settings_sanitizer.h"

namespace kestrune {
namespace {

struct StrategySwitches {
    bool holy_grail = false;
    bool turtle = false;
    bool squeeze = false;
    bool turtle_soup = false;
    bool connors_rsi2 = false;
    bool nr7 = false;
    bool anchored_vwap = false;
    bool fib_scalp = false;
    bool swing_flow = false;
};

// Writes all nine switches, so one left at its false default in StrategySwitches is turned off in
// the record.
void set_switches(SettingsRecord& settings, const StrategySwitches& on) {
    settings.enable_holy_grail = on.holy_grail;
    settings.enable_turtle = on.turtle;
    settings.enable_squeeze = on.squeeze;
    settings.enable_turtle_soup = on.turtle_soup;
    settings.enable_connors_rsi2 = on.connors_rsi2;
    settings.enable_nr7 = on.nr7;
    settings.enable_anchored_vwap = on.anchored_vwap;
    settings.enable_fib_scalp = on.fib_scalp;
    settings.enable_swing_flow = on.swing_flow;
}

// Day books get fib_scalp where swing books get swing_flow, and connors_rsi2 is off for
// swing_short and both day books. turtle_soup and nr7 stay off for every kind, whatever the record
// held.
StrategySwitches switches_for_kind(BookKind kind) {
    StrategySwitches on;
    on.holy_grail = true;
    on.turtle = true;
    on.squeeze = true;
    on.anchored_vwap = true;
    on.connors_rsi2 = kind != BookKind::swing_short && !is_day_book(kind);
    on.fib_scalp = is_day_book(kind);
    on.swing_flow = !is_day_book(kind);
    return on;
}

// These bounds lie inside the ranges of the settings table. The default strategy_target_scale of
// 6.0 becomes 4.0 in a day book and stays 6.0 in a swing book; swing books leave the day ATR
// multipliers alone.
void clamp_scales(SettingsRecord& settings, BookKind kind) {
    if (is_day_book(kind)) {
        settings.strategy_stop_scale = std::clamp(settings.strategy_stop_scale, 0.45, 1.8);
        settings.strategy_target_scale = std::clamp(settings.strategy_target_scale, 0.8, 4.0);
        settings.day_atr_stop_mult = std::clamp(settings.day_atr_stop_mult, 0.7, 2.0);
        settings.day_atr_profit_mult = std::clamp(settings.day_atr_profit_mult, 1.2, 4.0);
    } else {
        settings.strategy_stop_scale = std::clamp(settings.strategy_stop_scale, 0.45, 2.0);
        settings.strategy_target_scale = std::clamp(settings.strategy_target_scale, 1.5, 8.0);
    }
}

// Books score their own entries; the score-only model is a desk-level idea.
void settle_book_entry_model(SettingsRecord& settings) {
    const std::string& model = settings.entry_model;
    if (model != "quorum" && model != "permission_trigger" && model != "committee") {
        settings.entry_model = "permission_trigger";
    }
}

bool apply_day_playbook(SettingsRecord& settings) {
    const std::string_view playbook = settings.playbook;
    // Another playbook returns before anything is written, so the switches set for the kind stay.
    // An accepted one turns them all off, except anchored_vwap for the playbook of that name.
    if (playbook != "or_vwap" && playbook != "opening_range" && playbook != "vwap" && playbook != "anchored_vwap") {
        return false;
    }
    StrategySwitches on;
    on.anchored_vwap = playbook == "anchored_vwap";
    set_switches(settings, on);
    settings.enable_day_trading = true;
    return true;
}

bool apply_swing_playbook(SettingsRecord& settings, BookKind kind) {
    const std::string_view playbook = settings.playbook;
    StrategySwitches on;
    if (playbook == "holy_grail") {
        on.holy_grail = true;
    } else if (playbook == "turtle") {
        on.turtle = true;
    } else if (playbook == "squeeze") {
        on.squeeze = true;
    } else if (playbook == "connors" && kind != BookKind::swing_short) {
        on.connors_rsi2 = true;
        // Only this playbook also forces a permission flag. swing_short never gets here: its
        // "connors" falls to the branch that returns false.
        settings.perm_block_location = true;
    } else {
        return false;
    }
    set_switches(settings, on);
    return true;
}

}  // namespace

std::size_t book_index(BookKind kind) {
    // The sign is tested before the cast to size_t, so -1 and 7 both give slot 0.
    const auto index = static_cast<std::int32_t>(kind);
    return index >= 0 && static_cast<std::size_t>(index) < kBookCount ? static_cast<std::size_t>(index) : 0;
}

std::string book_kind_name(BookKind kind) {
    switch (kind) {
        case BookKind::swing_long: return "swing_long";
        case BookKind::swing_short: return "swing_short";
        case BookKind::day_long: return "day_long";
        case BookKind::day_short: return "day_short";
    }
    return "unknown";
}

std::optional<BookKind> parse_book_kind(std::string_view text) {
    for (const BookKind kind : kAllBooks) {
        if (text == book_kind_name(kind)) return kind;
    }
    return std::nullopt;
}

std::string champion_file_name(BookKind kind) { return "champion_" + book_kind_name(kind) + ".json"; }

bool is_day_book(BookKind kind) { return kind == BookKind::day_long || kind == BookKind::day_short; }

bool is_short_book(BookKind kind) { return kind == BookKind::swing_short || kind == BookKind::day_short; }

StrategyProfile::StrategyProfile(SettingsRecord settings, BookKind kind) : kind_(kind), settings_(std::move(settings)) {
    normalize_settings(settings_, kind_);
}

void StrategyProfile::normalize_settings(SettingsRecord& settings, BookKind kind) {
    sanitize_settings(settings);
    // Books never send live orders on their own; the desk decides that.
    settings.live_trading = false;
    if (is_day_book(kind)) settings.enable_day_trading = true;
    if (is_short_book(kind)) {
        settings.perm_require_above_200 = false;
        settings.perm_require_50_over_200 = false;
    }
    // A swing_short threshold above -0.35 jumps to -0.45 and not to the limit: -0.20 becomes
    // -0.45, while -0.35 and -0.60 stay.
    if (kind == BookKind::swing_short && settings.entry_s_short > -0.35) settings.entry_s_short = -0.45;
    clamp_scales(settings, kind);
    settle_book_entry_model(settings);
    // Must run before normalize_playbook, or the kind's switches would overwrite those an accepted
    // playbook chose.
    set_switches(settings, switches_for_kind(kind));
    if (is_day_book(kind)) settings.enable_day_trading = true;
    normalize_playbook(settings, kind);
}

void normalize_playbook(SettingsRecord& settings, BookKind kind) {
    if (settings.playbook.empty()) {
        settings.regime_book_gate = false;
        return;
    }
    const bool accepted = is_day_book(kind) ? apply_day_playbook(settings) : apply_swing_playbook(settings, kind);
    // Only the name is dropped; the switches stay as they were, so after normalize_settings a
    // rejected playbook leaves the book on those of its kind.
    if (!accepted) settings.playbook.clear();
    settings.regime_book_gate = accepted;
}

SettingsRecord settings_for_book(const SettingsRecord& settings, BookKind kind) {
    // The profile works on a copy, so the caller's record is not changed.
    return StrategyProfile(settings, kind).settings();
}

}  // namespace kestrune
