#include "journal/journal_records.h"

#include <array>
#include <cstddef>

#include "foundation/text/json_fields.h"
#include "foundation/text/json_object_text.h"
#include "journal/decision_rules.h"

namespace kestrune {
namespace {

std::string bloc_object_text(const std::array<double, kJournalBlocCount>& blocs) {
    JsonObjectText object;
    for (std::size_t i = 0; i < kJournalBlocCount; ++i) object.number(kJournalBlocKeys[i], blocs[i]);
    return object.text();
}

std::string vote_object_text(const std::array<std::string, kJournalBlocCount>& votes) {
    JsonObjectText object;
    for (std::size_t i = 0; i < kJournalBlocCount; ++i) object.text(kJournalBlocKeys[i], votes[i]);
    return object.text();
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

std::string decision_record_line(const DecisionEvent& event, const std::string& timestamp,
                                 const std::string& config_id) {
    JsonObjectText tape;
    tape.number("rsi", event.rsi);
    tape.number("adx", event.adx);
    tape.number("rvol", event.rvol);
    tape.number("hurst", event.hurst);
    tape.number("atr", event.atr);
    tape.number("vwap", event.vwap);
    JsonObjectText quote;
    quote.number("price", event.price);
    quote.number("bid", event.bid);
    quote.number("ask", event.ask);
    quote.number("spread_pct", event.spread_pct);
    JsonObjectText size;
    size.integer("planned_qty", event.planned_qty);
    size.integer("position_qty", event.position_qty);
    size.number("size_mult", event.size_mult);
    size.number("stop_price", event.stop_price);
    size.text("order_style", event.order_style);
    size.text("trail_mode", event.trail_mode);

    JsonObjectText record;
    record.text("timestamp", timestamp);
    record.text("symbol", event.symbol);
    record.text("action", event.action);
    record.text("book", event.book);
    record.text("window", event.window);
    record.text("gate", event.gate);
    record.text("strategy", event.strategy);
    record.number("score", event.score);
    record.number("signed_s", event.signed_s);
    record.number("dispersion", event.dispersion);
    record.number("size_mult", event.size_mult);
    record.integer("bloc_agree", event.bloc_agree);
    record.raw("blocs", bloc_object_text(event.blocs));
    record.number("p_win", event.p_win);
    record.integer("p_win_n", event.p_win_n);
    record.raw("votes", vote_object_text(event.votes));
    record.raw("tape", tape.text());
    record.texts("reasons", event.reasons);
    record.text("kind", "decision");
    record.text("role", decision_kind(event));
    record.boolean("holding", event.holding);
    record.text("session", event.session);
    record.text("config_id", config_id);
    record.raw("quote", quote.text());
    record.raw("checks", decision_checks_text(event));
    record.raw("size", size.text());
    if (!event.exec_block.empty()) record.text("exec_block", event.exec_block);
    if (event.has_peer) {
        JsonObjectText peer;
        peer.text("book", event.peer_book);
        peer.text("action", event.peer_action);
        peer.text("window", event.peer_window);
        peer.text("gate", event.peer_gate);
        peer.number("score", event.peer_score);
        peer.number("signed_s", event.peer_signed_s);
        record.raw("peer", peer.text());
    }
    return record.text();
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
