#include "journal/journal_records.h"

#include <cstddef>

#include "foundation/text/json_fields.h"
#include "journal/decision_rules.h"

namespace kestrune {
namespace {

nlohmann::json decision_blocs_json(const DecisionEvent& event) {
    nlohmann::json blocs = nlohmann::json::object();
    for (std::size_t i = 0; i < kJournalBlocCount; ++i) blocs[kJournalBlocKeys[i]] = event.blocs[i];
    return blocs;
}

nlohmann::json decision_votes_json(const DecisionEvent& event) {
    nlohmann::json votes = nlohmann::json::object();
    for (std::size_t i = 0; i < kJournalBlocCount; ++i) votes[kJournalBlocKeys[i]] = event.votes[i];
    return votes;
}

}  // namespace

// Put together from the configuration's object text, kept from one change of
// configuration to the next, with the keys in the byte order every compact
// record has; only the time and id are new.
std::string config_record_line(const std::string& timestamp, const JournalConfigText& config) {
    std::string line = R"({"config":)";
    line += config.object;
    line += R"(,"config_id":)";
    line += json_dump(nlohmann::json(config.id));
    line += R"(,"kind":"config","timestamp":)";
    line += json_dump(nlohmann::json(timestamp));
    line += '}';
    return line;
}

nlohmann::json decision_record_json(const DecisionEvent& event, const std::string& timestamp,
                                    const std::string& config_id) {
    nlohmann::json record{
        {"timestamp", timestamp},
        {"symbol", event.symbol},
        {"action", event.action},
        {"book", event.book},
        {"window", event.window},
        {"gate", event.gate},
        {"strategy", event.strategy},
        {"score", event.score},
        {"signed_s", event.signed_s},
        {"dispersion", event.dispersion},
        {"size_mult", event.size_mult},
        {"bloc_agree", event.bloc_agree},
        {"blocs", decision_blocs_json(event)},
        {"p_win", event.p_win},
        {"p_win_n", event.p_win_n},
        {"votes", decision_votes_json(event)},
        {"tape",
         {{"rsi", event.rsi},
          {"adx", event.adx},
          {"rvol", event.rvol},
          {"hurst", event.hurst},
          {"atr", event.atr},
          {"vwap", event.vwap}}},
        {"reasons", event.reasons},
        {"kind", "decision"},
        {"role", decision_kind(event)},
        {"holding", event.holding},
        {"session", event.session},
        {"config_id", config_id},
        {"quote",
         {{"price", event.price}, {"bid", event.bid}, {"ask", event.ask}, {"spread_pct", event.spread_pct}}},
        {"checks", decision_checks_json(event)},
        {"size",
         {{"planned_qty", event.planned_qty},
          {"position_qty", event.position_qty},
          {"size_mult", event.size_mult},
          {"stop_price", event.stop_price},
          {"order_style", event.order_style},
          {"trail_mode", event.trail_mode}}},
    };
    if (!event.exec_block.empty()) record["exec_block"] = event.exec_block;
    if (event.has_peer) {
        record["peer"] = {
            {"book", event.peer_book},         {"action", event.peer_action},
            {"window", event.peer_window},     {"gate", event.peer_gate},
            {"score", event.peer_score},       {"signed_s", event.peer_signed_s},
        };
    }
    return record;
}

nlohmann::json blocked_entry_record_json(const BlockedEntryEvent& event, const std::string& timestamp,
                                         const std::string& config_id) {
    return nlohmann::json{
        {"timestamp", timestamp},
        {"kind", "blocked_entry"},
        {"symbol", event.symbol},
        {"book", event.book},
        {"action", event.action},
        {"gate", event.gate},
        {"strategy", event.strategy},
        {"side", event.side},
        {"order_side", event.order_side},
        {"quantity", event.quantity},
        {"price", event.price},
        {"score", event.score},
        {"signed_s", event.signed_s},
        {"rvol", event.rvol},
        {"rsi", event.rsi},
        {"flow_v", event.flow_v},
        {"stop_price", event.stop_price},
        {"block_reason", event.block_reason},
        {"reasons", event.reasons},
        {"config_id", config_id},
    };
}

nlohmann::json manual_order_record_json(const nlohmann::json& value, const std::string& timestamp) {
    nlohmann::json record = value.is_object() ? value : nlohmann::json::object();
    record["kind"] = "manual_order";
    record["origin"] = "manual";
    record["timestamp"] = timestamp;
    return record;
}

}  // namespace kestrune
