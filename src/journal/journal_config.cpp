/*
 * Turns book settings into the configuration a journal record carries: a JSON object of chosen
 * fields, a fingerprint of its text, and a compact form for writing. settings_snapshot_json picks
 * the fields; journal_config_text takes a finished text and derives the id and the object from it.
 * The id depends on the exact bytes, so a change in keys, number format or spacing gives a new id
 * even for the same settings.
 */
#include "journal/journal_config.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "foundation/text/json_fields.h"
#include "journal/compact_json.h"
#include "journal/fnv1a.h"

namespace kestrune {

// Fields are listed by hand, so a new setting stays out of the journal until it is added here. The
// JSON library sorts object keys, so the order of this list does not affect the dumped text, but
// renaming, adding or removing a key changes the text and with it the id. The scoring fields are
// upper-case in the record and lower-case as keys.
nlohmann::json settings_snapshot_json(const SettingsRecord& settings) {
    const SettingsRecord& s = settings;
    return nlohmann::json{
        {"entry_model", s.entry_model},
        {"min_score", s.min_score},
        {"entry_s_long", s.entry_s_long},
        {"entry_s_short", s.entry_s_short},
        {"exit_s_long", s.exit_s_long},
        {"exit_s_short", s.exit_s_short},
        {"lead_conviction_min", s.lead_conviction_min},
        {"enable_hybrid_entry", s.enable_hybrid_entry},
        {"hybrid_fast_score_add", s.hybrid_fast_score_add},
        {"hybrid_slow_score_slack", s.hybrid_slow_score_slack},
        {"hybrid_lead_conviction_add", s.hybrid_lead_conviction_add},
        {"strategy_stop_scale", s.strategy_stop_scale},
        {"strategy_target_scale", s.strategy_target_scale},
        {"day_rvol_min", s.day_rvol_min},
        {"max_spread_pct", s.max_spread_pct},
        {"atr_stop_mult", s.atr_stop_mult},
        {"atr_profit_mult", s.atr_profit_mult},
        {"day_atr_stop_mult", s.day_atr_stop_mult},
        {"day_atr_profit_mult", s.day_atr_profit_mult},
        {"max_dollar_risk_pct", s.max_dollar_risk_pct},
        {"max_trade_risk_pct", s.max_trade_risk_pct},
        {"max_position_pct", s.max_position_pct},
        {"max_portfolio_risk_pct", s.max_portfolio_risk_pct},
        {"buying_power_pct", s.buying_power_pct},
        {"slippage_bps", s.slippage_bps},
        {"regime_dwell_bars", s.regime_dwell_bars},
        {"perm_require_above_200", s.perm_require_above_200},
        {"perm_require_50_over_200", s.perm_require_50_over_200},
        {"perm_block_counter_trend", s.perm_block_counter_trend},
        {"perm_block_chaos", s.perm_block_chaos},
        {"perm_block_location", s.perm_block_location},
        {"enable_holy_grail", s.enable_holy_grail},
        {"enable_turtle", s.enable_turtle},
        {"enable_squeeze", s.enable_squeeze},
        {"enable_connors_rsi2", s.enable_connors_rsi2},
        {"enable_anchored_vwap", s.enable_anchored_vwap},
        {"enable_fib_scalp", s.enable_fib_scalp},
        {"enable_swing_flow", s.enable_swing_flow},
        {"require_committee_quorum", s.require_committee_quorum},
        {"min_committee_agree", s.min_committee_agree},
        {"score_rsi_bull", s.SCORE_RSI_BULL},
        {"score_adx_trend", s.SCORE_ADX_TREND},
        {"score_hurst_filter", s.SCORE_HURST_FILTER},
        {"score_rvol_high", s.SCORE_RVOL_HIGH},
        {"weights",
         {{"momentum", s.MOMENTUM},
          {"trend", s.TREND},
          {"volatility", s.VOLATILITY},
          {"volume_flow", s.VOLUME_FLOW},
          {"pattern", s.PATTERN},
          {"macro", s.MACRO}}},
    };
}

std::string journal_config_id(std::string_view config_text) {
    const std::uint64_t hash = fnv1a64(config_text, kFnv1a64DeskBasis);
    // A 64-bit value has at most 16 hexadecimal digits, so the buffer cannot run out and the
    // conversion's error code needs no check.
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), hash, 16).ptr;
    // The conversion writes no terminating zero, so the string is cut at the returned end: a hash
    // of 255 gives "ff", not sixteen digits.
    return std::string(digits.data(), end);
}

// Takes the text by value so that a caller done with it can move it in, and it ends up in the
// result without another copy.
JournalConfigText journal_config_text(std::string text) {
    JournalConfigText config;
    // Hashed as given, before parsing: two texts that differ only in spacing get different ids,
    // though their compact objects are the same.
    config.id = journal_config_id(text);
    const nlohmann::json parsed = json_parse(text);
    // The "config" record needs an object, so an array, a number or any other kind of value is
    // replaced by an empty one.
    config.object = parsed.is_object() ? compact_json(parsed) : "{}";
    // Moved last, because the id and the parse above still read the text.
    config.text = std::move(text);
    return config;
}

}  // namespace kestrune
