/*
 * Sorts exit reasons and exit rules into classes by their text and supplies two display texts.
 * Reasons are matched by substring and rules by the exact name, so rewording a reason elsewhere
 * can silently change its class. The classes overlap: "staged wave exit" is a wave, profit and
 * managed exit at once.
 */
#include "desk_core/exit_classes.h"

#include <initializer_list>

namespace kestrune {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    // Makes the empty text belong to no class whatever parts are passed.
    if (text.empty()) return false;
    for (std::string_view part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (text == name) return true;
    }
    return false;
}

}  // namespace

bool is_wave_exit_reason(std::string_view reason) {
    return contains_any(reason, {"wave rolling", "staged wave", "extended"});
}

bool is_profit_exit_reason(std::string_view reason) {
    return contains_any(reason, {"wave rolling", "staged wave", "tp1 ratchet", "extended", "target"});
}

bool is_managed_exit_reason(std::string_view reason) {
    // These phrases are longer than those of the wave class, so "wave rolling" alone is a wave
    // exit but not a managed one.
    return contains_any(reason, {"trail stop", "wave rolling over", "staged wave exit", "tp1 ratchet trim",
                                 "permission died", "strategy exit"});
}

bool is_protective_exit_reason(std::string_view reason) {
    // "stop" matches anywhere in the text, so a "trail stop" is both protective and managed.
    return contains_any(reason, {"stop", "flatten", "underwater", "arnings"});
}

bool is_level_exit_rule(std::string_view rule) {
    return is_one_of(rule, {"lose_or_level", "lose_session_vwap", "donchian_10", "donchian_20", "close_above_sma5"});
}

bool is_anchor_exit_rule(std::string_view rule) {
    return is_one_of(rule, {"lose_anchor", "lose_session_vwap", "lose_or_level"});
}

bool exit_rule_uses_atr_target(std::string_view rule) {
    // Tested by exclusion, so an unknown rule name also uses the ATR target.
    return !is_one_of(rule, {"close_above_sma5", "donchian_10", "donchian_20"});
}

std::string ratchet_name(std::string_view rule, bool day) {
    if (rule == "lose_session_vwap") return "session VWAP ratchet";
    if (rule == "lose_or_level") return "opening range ratchet";
    // The day flag matters only here; the two rules above have one name for both horizons.
    return day ? "anchor ratchet" : "swing anchor ratchet";
}

std::string location_warning_text(bool day) {
    if (day) {
        return "Location warning \u2014 below frozen exit level; soft floor at entry stop, +5% of entry-to-stop risk "
               "every 5m";
    }
    return "Swing location warning \u2014 below frozen anchor; soft floor at entry stop, +3% of entry-to-stop risk "
           "every 4h";
}

}  // namespace kestrune
