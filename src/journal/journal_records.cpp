/*
 * Builds the journal's records from events, configuration text or a caller's JSON. Config and
 * decision records are written directly as finished lines, so the order of the statements is the
 * order of the keys; blocked entries and manual orders are returned as JSON values for the caller
 * to serialise. The decision line is put together by small helpers that each open, fill and close
 * one nested object on the writer they are given. Nothing here writes to disk or keeps state
 * between calls.
 */
#include "journal/journal_records.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "foundation/text/json_object_text.h"
#include "foundation/text/json_object_writer.h"
#include "journal/decision_rules.h"

namespace kestrune {
namespace {

// The blocs in the byte order of their keys, as a compact object has them.
constexpr std::array<std::size_t, kJournalBlocCount> kBlocsByKey = [] {
    // Sorts positions, not keys, so that one order serves both the score and the vote arrays: keys
    // "b", "a", "c" would give 1, 0, 2. It is worked out at compile time and follows the key table
    // when that changes.
    std::array<std::size_t, kJournalBlocCount> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
        return std::string_view(kJournalBlocKeys[a]) < std::string_view(kJournalBlocKeys[b]);
    });
    return order;
}();

// Room for a decision line before its reasons, so that writing it rarely
// grows the text.
constexpr std::size_t kDecisionLineReserve = 1536;

// The values stay at their own bloc positions; i picks the key and the score together, so both
// arrays must use the same bloc numbering.
void write_bloc_scores(JsonObjectWriter& record, std::string_view key,
                       const std::array<double, kJournalBlocCount>& blocs) {
    JsonObjectWriter object = record.object(key);
    for (const std::size_t i : kBlocsByKey) object.number(kJournalBlocKeys[i], blocs[i]);
    object.close();
}

void write_bloc_votes(JsonObjectWriter& record, std::string_view key,
                 const std::array<std::string, kJournalBlocCount>& votes) {
    JsonObjectWriter object = record.object(key);
    for (const std::size_t i : kBlocsByKey) object.text(kJournalBlocKeys[i], votes[i]);
    object.close();
}

// Called only when the event has a peer, since the fields are written without a check of their
// own.
void write_decision_peer(JsonObjectWriter& record, const DecisionEvent& event) {
    JsonObjectWriter peer = record.object("peer");
    peer.text("action", event.peer_action);
    peer.text("book", event.peer_book);
    peer.text("gate", event.peer_gate);
    peer.number("score", event.peer_score);
    peer.number("signed_s", event.peer_signed_s);
    peer.text("window", event.peer_window);
    peer.close();
}

void write_decision_quote(JsonObjectWriter& record, const DecisionEvent& event) {
    JsonObjectWriter quote = record.object("quote");
    quote.number("ask", event.ask);
    quote.number("bid", event.bid);
    quote.number("price", event.price);
    quote.number("spread_pct", event.spread_pct);
    quote.close();
}

void write_decision_size(JsonObjectWriter& record, const DecisionEvent& event) {
    JsonObjectWriter size = record.object("size");
    size.text("order_style", event.order_style);
    size.integer("planned_qty", event.planned_qty);
    size.integer("position_qty", event.position_qty);
    size.number("size_mult", event.size_mult);
    size.number("stop_price", event.stop_price);
    size.text("trail_mode", event.trail_mode);
    size.close();
}

void write_decision_tape(JsonObjectWriter& record, const DecisionEvent& event) {
    JsonObjectWriter tape = record.object("tape");
    tape.number("adx", event.adx);
    tape.number("atr", event.atr);
    tape.number("hurst", event.hurst);
    tape.number("rsi", event.rsi);
    tape.number("rvol", event.rvol);
    tape.number("vwap", event.vwap);
    tape.close();
}

}  // namespace

// Put together from the configuration's object text, kept from one change of
// configuration to the next, with the keys in the byte order every compact
// record has; only the time and id are new.
std::string config_record_line(std::string_view timestamp, const JournalConfigText& config) {
    std::string line;
    // The fixed parts take 53 bytes and the quotes around the id and the time 4 more, so 64 leaves
    // 7 for escapes; a longer text just grows.
    line.reserve(config.object.size() + config.id.size() + timestamp.size() + 64);
    line += R"({"config":)";
    // Inserted as it stands, without parsing or escaping, so the stored text must already be one
    // complete JSON object on a single line.
    line += config.object;
    line += R"(,"config_id":)";
    append_json_string(line, config.id);
    line += R"(,"kind":"config","timestamp":)";
    append_json_string(line, timestamp);
    line += '}';
    return line;
}

// Every member is written in the byte order of its key, straight into the
// line, nested objects included: no member is buffered or sorted.
std::string decision_record_line(const DecisionEvent& event, std::string_view timestamp,
                                 std::string_view config_id) {
    std::size_t reserve = kDecisionLineReserve;
    // The 3 is for two quotes and a comma around each reason. Escaped characters can take more,
    // which costs a reallocation but does not change the line.
    for (const std::string& reason : event.reasons) reserve += reason.size() + 3;
    std::string line;
    line.reserve(reserve);
    // The writer appends to this string, so the string must outlive it, and the line is complete
    // only after the final close.
    JsonObjectWriter record(line);
    // A new key must be placed by hand where its bytes sort, as nothing here reorders them.
    // "p_win" comes before "peer" because "_" (0x5F) is below "e" (0x65), and "size" before
    // "size_mult" because a prefix sorts first.
    record.text("action", event.action);
    record.integer("bloc_agree", event.bloc_agree);
    write_bloc_scores(record, "blocs", event.blocs);
    record.text("book", event.book);
    {
        JsonObjectWriter checks = record.object("checks");
        write_decision_checks(event, checks);
        // A nested object is closed before the next member of the record is written, because both
        // go into the same text and a late brace would swallow that member.
        checks.close();
    }
    record.text("config_id", config_id);
    record.number("dispersion", event.dispersion);
    // Left out rather than written empty, so a reader must treat a missing key as no block.
    if (!event.exec_block.empty()) record.text("exec_block", event.exec_block);
    record.text("gate", event.gate);
    record.boolean("holding", event.holding);
    record.text("kind", "decision");
    record.number("p_win", event.p_win);
    record.integer("p_win_n", event.p_win_n);
    if (event.has_peer) write_decision_peer(record, event);
    write_decision_quote(record, event);
    record.texts("reasons", event.reasons);
    // "kind" says which type of journal record this is, while "role" is worked out from the event
    // itself.
    record.text("role", decision_kind(event));
    record.number("score", event.score);
    record.text("session", event.session);
    record.number("signed_s", event.signed_s);
    write_decision_size(record, event);
    // The same value also stands inside "size"; a change to one should keep the other equal.
    record.number("size_mult", event.size_mult);
    record.text("strategy", event.strategy);
    record.text("symbol", event.symbol);
    write_decision_tape(record, event);
    record.text("timestamp", timestamp);
    write_bloc_votes(record, "votes", event.votes);
    record.text("window", event.window);
    record.close();
    return line;
}

nlohmann::json blocked_entry_record_json(const BlockedEntryEvent& event, const std::string& timestamp,
                                         const std::string& config_id) {
    // Each inner pair starts with a string, which is what makes the library build an object here
    // instead of an array. Its default object type sorts keys itself, so the order of these lines
    // does not affect the output.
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
    // Starting from an object matters: setting a string key on an array, a number or a text would
    // throw. The caller's value is copied and stays unchanged.
    nlohmann::json record = value.is_object() ? value : nlohmann::json::object();
    // Set after the copy so that these win: {"kind":"x","qty":5} keeps its qty but leaves with
    // kind "manual_order".
    record["kind"] = "manual_order";
    record["origin"] = "manual";
    record["timestamp"] = timestamp;
    return record;
}

}  // namespace kestrune
