/*
 * Builds ready-made journal records for tests and reads journal files back. The builders return a
 * fresh copy with fixed contents, and the event builders take only the time from the caller, so a
 * test can alter its copy freely. The two readers work in a chain: one splits a file into lines
 * and the other parses those lines as JSON, one record to a line.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/decision_event.h"
#include "journal/trade_event.h"

namespace kestrune::testing {

// A decision with every field set to a value of its own, "exec_block" and a
// peer included.
inline DecisionEvent sample_decision_event(std::int64_t ts_ms) {
    DecisionEvent event;
    event.symbol = "AAPL";
    event.book = "day_long";
    event.action = "BUY";
    event.window = "FIRE";
    event.gate = "pass";
    event.strategy = "Holy Grail";
    // These four numbers are sums of powers of two, so a double holds them exactly and they can be
    // compared after a trip through text.
    event.score = 71.25;
    event.signed_s = 0.5;
    event.dispersion = 0.125;
    event.size_mult = 0.75;
    event.bloc_agree = 5;
    // Eight different numbers, so two entries swapped in writing or reading would show.
    event.blocs = {61, 62, 63, 64, 65, 66, 67, 58};
    event.p_win = 0.58;
    event.p_win_n = 42;
    event.votes = {"BULL", "UP", "CALM", "VOL SURGE", "NONE", "BREAKOUT", "RISK ON", "EDGE"};
    event.rsi = 57.5;
    event.adx = 24;
    event.rvol = 1.75;
    event.hurst = 0.625;
    event.atr = 2.5;
    event.vwap = 187.25;
    event.reasons = {"trend up", "joining the near side"};
    event.ts_ms = ts_ms;
    event.price = 188;
    event.bid = 187.99;
    event.ask = 188.01;
    // Set by hand and not worked out from the quotes: 0.02 between bid and ask at 188 is about
    // 0.0106 percent.
    event.spread_pct = 0.0125;
    event.session = "open";
    // With no holding, BUY and FIRE make this a "new_order" for decision_kind, even though
    // exec_block is set.
    event.holding = false;
    event.short_book = false;
    event.planned_qty = 40;
    event.position_qty = 0;
    event.stop_price = 185.5;
    event.order_style = "join";
    event.trail_mode = "";
    // The peer is another book in another state, so its fields cannot be mistaken for the event's
    // own.
    event.has_peer = true;
    event.peer_book = "swing_long";
    event.peer_action = "WAIT";
    event.peer_window = "ARMED";
    event.peer_gate = "trigger";
    event.peer_score = 64.5;
    event.peer_signed_s = 0.25;
    event.exec_block = "entry_signal_decayed";
    return event;
}

inline BlockedEntryEvent sample_blocked_entry(std::int64_t ts_ms) {
    BlockedEntryEvent event;
    event.symbol = "AAPL";
    event.book = "day_long";
    event.action = "BUY";
    event.gate = "pass";
    event.strategy = "Holy Grail";
    event.side = "long";
    event.order_side = "buy";
    event.quantity = 40;
    event.price = 188;
    event.score = 71.25;
    event.signed_s = 0.5;
    event.rvol = 1.75;
    event.rsi = 57.5;
    event.flow_v = "VOL SURGE";
    event.stop_price = 0;
    event.block_reason = "spread_wide";
    event.reasons = {"spread 0.4% over 0.15%"};
    event.ts_ms = ts_ms;
    event.force = true;
    return event;
}

// The manual-order result the desk hands in: 11 keys.
inline nlohmann::json sample_manual_order() {
    // Since the inner lists are pairs that begin with a string, the JSON library reads the outer
    // list as an object and not as an array.
    return nlohmann::json{{"id", 7},        {"symbol", "AAPL"},   {"order_kind", "limit_buy"}, {"side", "buy"},
                          {"qty", 10},      {"price", 187.5},     {"book", "day"},            {"status", "queued"},
                          {"message", "ok"}, {"live", false},     {"reason", "manual"}};
}

// A long entry of 10 AAPL at 100 on the day_long book.
inline TradeEvent sample_trade_event(std::int64_t ts_ms) {
    TradeEvent fill;
    fill.symbol = "AAPL";
    fill.event = "entry";
    fill.side = "long";
    fill.book = "day_long";
    fill.strategy = "Holy Grail";
    fill.order_side = "buy";
    fill.quantity = 10;
    fill.price = 100;
    fill.score = 72.5;
    fill.reasons = {"trend up"};
    fill.ts_ms = ts_ms;
    fill.signed_s = 0.5;
    fill.rvol = 1.75;
    fill.rsi = 57.5;
    fill.flow_v = "VOL SURGE";
    fill.stop_price = 97.5;
    fill.order_style = "cross";
    fill.regime = "BULL_QUIET";
    fill.tape = "RANGE";
    fill.held_tape = "TRANSITION";
    fill.et_minutes_from_open = 30;
    fill.momentum = 61;
    fill.bloc_agree = 5;
    fill.slippage_bps = 3;
    // The numbers fit together: 3 basis points of 100 are 0.03, and the entry at 100 less the stop
    // at 97.5 gives the initial risk of 2.5.
    fill.planned_slip = 0.03;
    fill.entry_px = 100;
    fill.initial_risk = 2.5;
    return fill;
}

// A missing file gives no lines, the same as an empty one. Binary mode keeps the bytes as written,
// and a last line without a newline still counts.
inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A blank or broken line makes the parser throw, so a damaged file fails the test and is not
// passed over.
inline std::vector<nlohmann::json> file_records(const std::filesystem::path& path) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : file_lines(path)) records.push_back(nlohmann::json::parse(line));
    return records;
}

}  // namespace kestrune::testing
