#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Exit reasons are plain texts; later rules sort them into classes by
// substring (case-sensitive). An empty text is in no class.

// "wave rolling", "staged wave" or "extended".
bool is_wave_exit_reason(std::string_view reason);

// A profit-taking exit: the wave class, "tp1 ratchet" or "target".
bool is_profit_exit_reason(std::string_view reason);

// An exit the desk decided by itself; these start the re-entry cooldown.
bool is_managed_exit_reason(std::string_view reason);

// "stop", "flatten", "underwater" or "arnings" (so "Earnings" and
// "earnings" both count).
bool is_protective_exit_reason(std::string_view reason);

// Exit rules (the exact `exit_rule` texts).

// "lose_or_level", "lose_session_vwap", "donchian_10", "donchian_20",
// "close_above_sma5".
bool is_level_exit_rule(std::string_view rule);

// "lose_anchor", "lose_session_vwap", "lose_or_level".
bool is_anchor_exit_rule(std::string_view rule);

// Every rule but the Donchian and SMA5 closes, including the empty rule.
bool exit_rule_uses_atr_target(std::string_view rule);

// Display name of the ratchet of an anchor-class rule.
std::string ratchet_name(std::string_view rule, bool day);

// The warning shown while the price sits beyond the frozen exit level.
std::string location_warning_text(bool day);

}  // namespace kestrune
