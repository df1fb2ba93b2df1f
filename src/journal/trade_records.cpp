/*
 * Turns a booked fill or a graded follow-up into its JSON record, and a follow-up into its two log
 * lines. The functions keep no state: the caller supplies the timestamp, the config id and the
 * finished grade, and writes the result itself. Records carry the numbers unrounded, while the log
 * lines pass theirs through one helper that rounds to two decimals.
 */
#include "journal/trade_records.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "foundation/time/time_text.h"

namespace kestrune {
namespace {

// Flow labels that stand in for real order flow, read from bars alone.
constexpr std::array<std::string_view, 6> kTradeProxyFlowLabels = {"VOL SURGE",  "TOXIC",   "OHLCV REV",
                                                              "ABSORPTION", "VACUUM", "VOL ROC"};

// The match is exact and case-sensitive: "TOXIC" counts as a proxy, "Toxic" or an empty label does
// not. A label missing from the table is recorded as real flow.
bool trade_flow_is_proxy(std::string_view label) {
    for (std::string_view proxy : kTradeProxyFlowLabels) {
        if (label == proxy) return true;
    }
    return false;
}

// Turns 12.5 into "12.50". A value too long for the buffer is cut by snprintf, not written past
// its end.
std::string ghost_log_number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

// The settings stay out because they may hold broker credentials. The reasons, order style, trail
// mode and ts_ms are not copied either, so the recorded time is whatever the caller passes.
nlohmann::json trade_record_json(const TradeEvent& fill, const std::string& timestamp, const std::string& config_id) {
    nlohmann::json record{
        {"kind", "trade"},
        {"timestamp", timestamp},
        {"symbol", fill.symbol},
        {"book", fill.book},
        {"strategy", fill.strategy},
        {"order_side", fill.order_side},
        {"event", fill.event},
        {"side", fill.side},
        {"quantity", fill.quantity},
        {"price", fill.price},
        {"score", fill.score},
        {"signed_s", fill.signed_s},
        {"score_is_ranking", true},
        {"regime", fill.regime},
        {"tape", fill.tape},
        {"held_tape", fill.held_tape},
        {"et_minutes_from_open", fill.et_minutes_from_open},
        {"bloc_agree", fill.bloc_agree},
        {"blocs",
         {{"momentum", fill.momentum},
          {"trend", fill.trend},
          {"volatility", fill.volatility},
          {"flow", fill.flow},
          {"pattern", fill.pattern},
          {"structure", fill.structure},
          {"macro", fill.macro}}},
        {"flow_v", fill.flow_v},
        {"flow_is_proxy", trade_flow_is_proxy(fill.flow_v)},
        {"rvol", fill.rvol},
        {"rsi", fill.rsi},
        {"stop_price", fill.stop_price},
        {"entry_px", fill.entry_px},
        {"initial_risk", fill.initial_risk},
        {"realized_r", fill.realized_r},
        {"decision_price", fill.decision_price},
        {"decision_slip_bps", fill.decision_slip_bps},
        {"slippage_bps", fill.slippage_bps},
        {"planned_slip", fill.planned_slip},
        {"exit_reason", fill.exit_reason},
        {"origin", fill.origin.empty() ? std::string("bot") : fill.origin},
        {"config_id", config_id},
    };
    // The key is absent, not empty, when there is no fill key, so a reader must test for it. Here
    // "fill" is a string; in a ghost record the same name holds an object.
    if (!fill.fill_key.empty()) record["fill"] = fill.fill_key;
    return record;
}

nlohmann::json ghost_record_json(const JournalGhost& ghost, const GhostGrade& grade, const std::string& timestamp,
                                 const std::string& config_id) {
    // The start stays in raw milliseconds: "ABC", "main" and 1700000000000 give
    // "ABC|main|1700000000000". Follow-ups equal in all three parts share a key.
    std::string trade_key = ghost.symbol;
    trade_key += '|';
    trade_key += ghost.book;
    trade_key += '|';
    trade_key += std::to_string(ghost.start_ms);
    // The flow label is stored as "flow" inside "fill", whereas a trade record calls it "flow_v"
    // and keeps a number under "flow" in its blocs.
    return nlohmann::json{
        {"kind", "ghost"},
        {"timestamp", timestamp},
        {"fill_timestamp", iso_utc_timestamp(ghost.start_ms)},
        {"symbol", ghost.symbol},
        {"event", ghost.event},
        {"book", ghost.book},
        {"strategy", ghost.strategy},
        {"order_side", ghost.order_side},
        {"action", "GHOST_AUDIT"},
        {"quantity", ghost.quantity},
        {"price", ghost.ref_price},
        {"score", ghost.score},
        {"reasons", ghost.reasons},
        {"config_id", config_id},
        {"trade_key", trade_key},
        {"verdict", grade.verdict},
        {"fill",
         {{"signed_s", ghost.signed_s},
          {"rvol", ghost.rvol},
          {"rsi", ghost.rsi},
          {"flow", ghost.flow_v},
          {"stop_price", ghost.stop_price},
          {"order_style", ghost.order_style},
          {"trail_mode", ghost.trail_mode},
          {"exit_reason", ghost.exit_reason}}},
        {"ghost_data",
         {{"side", ghost.side},
          {"best_price", ghost.best},
          {"worst_price", ghost.worst},
          {"missed_pct", grade.missed_pct},
          {"dodged_pct", grade.dodged_pct},
          {"favorable_pct", grade.favorable_pct},
          {"adverse_pct", grade.adverse_pct},
          {"missed_dollars", grade.missed_dollars},
          {"dodged_dollars", grade.dodged_dollars},
          {"favorable_dollars", grade.favorable_dollars},
          {"adverse_dollars", grade.adverse_dollars},
          {"tracked_sec", grade.tracked_sec}}},
    };
}

// The "2h" is fixed text and follows no field of the ghost.
std::string ghost_opened_text(const JournalGhost& ghost) {
    std::string text = "Ghost tracking ";
    text += ghost.symbol;
    text += " after ";
    text += ghost.order_side;
    text += " @ ";
    text += ghost_log_number(ghost.ref_price);
    text += " for 2h (";
    text += ghost.book;
    text += ')';
    return text;
}

std::string ghost_graded_text(const JournalGhost& ghost, const GhostGrade& grade) {
    std::string text = "Ghost ";
    text += ghost.symbol;
    text += ' ';
    text += ghost.event;
    text += ' ';
    text += ghost.side;
    text += " @ ";
    text += ghost_log_number(ghost.ref_price);
    text += " \u2014 ";
    text += grade.verdict;
    // Any event other than exactly "exit" gets the favorable and adverse wording. Percentages are
    // printed unscaled, so a missed_pct of 1.2 reads "missed 1.20%".
    const bool exit = ghost.event == "exit";
    text += exit ? "  missed " : "  favorable ";
    text += ghost_log_number(exit ? grade.missed_pct : grade.favorable_pct);
    text += exit ? "%  dodged " : "%  adverse ";
    text += ghost_log_number(exit ? grade.dodged_pct : grade.adverse_pct);
    text += '%';
    return text;
}

}  // namespace kestrune
