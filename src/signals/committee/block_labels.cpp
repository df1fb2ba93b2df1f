/*
 * Maps internal block codes to the text shown to people. block_label looks the code up in a fixed
 * table that is built on first use and not modified afterwards, and hands an unknown code back
 * unchanged. The veto rows match the codes that the committee's vetoes write into a verdict's
 * gate, so renaming a code in one place without the other makes the raw code appear instead of its
 * label.
 */
#include "signals/committee/block_labels.h"

#include <map>

namespace kestrune {
namespace {

// The table lives in a function-local static, which the language initializes once even when
// several threads make the first call together. Returning a const reference avoids copying it on
// each lookup.
const std::map<std::string, std::string, std::less<>>& block_table() {
    // Limits quoted in the labels, such as the 15% drawdown halt, are plain text and do not follow
    // the rule they describe; changing a limit means editing its label too. Each code needs a
    // single row, because the map keeps just one entry per key.
    static const std::map<std::string, std::string, std::less<>> table{
        {"veto_spread", "Committee veto: spread too wide"},
        {"veto_drawdown", "Committee veto: 15% drawdown halt"},
        {"veto_session", "Committee veto: session closed to new day entries"},
        {"veto_borrow", "Committee veto: not easy to borrow"},
        {"veto_event", "Committee veto: event window"},
        {"veto_regime_unknown", "Committee veto: market regime not ready"},
        {"perm_systemic_risk", "Permission: systemic risk (macro)"},
        {"perm_incoherent_momentum", "Permission: incoherent momentum"},
        {"perm_chaos", "Permission: chaos volatility"},
        {"perm_bad_location", "Permission: bad location (at supply/demand or band)"},
        {"perm_below_200", "Trend gate: below the 200"},
        {"perm_above_200", "Trend gate: above the 200 (short)"},
        {"perm_sma50_below_200", "Trend gate: 50 under 200"},
        {"perm_sma50_above_200", "Trend gate: 50 over 200 (short)"},
        {"perm_falling_knife", "Trend gate: falling knife (mean reversion)"},
        {"perm_rising_knife", "Trend gate: rising knife (fade rally)"},
        {"perm_counter_trend", "Trend gate: counter-trend"},
        {"perm_closed", "Permission closed"},
        {"knife_shield", "Knife shield"},
        {"toxic_flow", "Toxic flow"},
        {"no_lead_strategy", "No lead strategy with conviction"},
        {"playbook_regime_gate", "Playbook regime gate"},
        {"same_trigger_lock", "Same trigger already used (re-entry lock)"},
        {"tape_side_mismatch", "Scout tape side is the other way"},
        {"cash_account_gate", "Cash account gate (settled funds / slots)"},
        {"margin_account_gate", "Margin account gate"},
        {"regime_unknown", "Regime unknown (desk)"},
        {"no_session_anchor", "Waiting for the session equity anchor"},
        {"daily_loss_limit", "Daily loss limit"},
        {"sector_lagging", "Sector lagging"},
        {"macro_bear_regime", "Bear macro regime blocks longs"},
        {"stale_quote", "Quote older than 15s"},
        {"sector_position_cap", "Sector position cap"},
        {"reentry_cooldown", "Re-entry cooldown"},
        {"reentry_stopped_today", "One shot after a stop"},
        {"reentry_needs_dual_fire", "Re-entry needs both books to fire"},
        {"pdt_reserve", "PDT reserve"},
        {"pdt_limit", "PDT limit"},
        {"day_entry_cutoff", "No day entries after 15:40 ET"},
        {"holding_score_stale", "Score taken while a lot was open"},
        {"outside_cash_session", "Day-only setup outside the cash session"},
        {"size_buying_power", "Sizing: not enough buying power"},
        {"size_rr_after_costs", "Sizing: R:R under minimum after costs"},
        {"size_stop_too_tight", "Sizing: stop too tight for the position cap"},
        {"size_zero_budget", "Sizing: zero risk budget"},
        {"size_blocked", "Sizing blocked"},
        {"dollar_volume_floor", "Average dollar volume under the floor"},
        {"adv_cap", "Order over the ADV cap"},
        {"portfolio_heat", "Portfolio heat / exposure cap"},
        {"desk_not_armed", "Desk not armed (Start trading off)"},
        {"unclassified", "Blocked (unclassified)"},
    };
    return table;
}

}  // namespace

std::string block_label(const std::string& code) {
    const auto& table = block_table();
    const auto it = table.lower_bound(code);
    // lower_bound gives the first key not less than the code, so equality has to be checked:
    // "veto" lands on "veto_borrow" and is returned as "veto". A code after the last key gives
    // end(), which must not be dereferenced.
    if (it != table.end() && it->first == code) return it->second;
    return code;
}

}  // namespace kestrune
