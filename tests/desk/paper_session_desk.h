#pragma once

// A paper session on the fake brokers over a data folder that outlives it,
// and the checks a desk started again on that folder must pass: each record
// that follows a fill agrees with the paper book exactly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/data_file_edits.h"
#include "desk/desk_fixture.h"
#include "desk/fault_matrix_support.h"
#include "foundation/storage/data_folder.h"
#include "journal/state_store.h"
#include "market/fake_brokers.h"
#include "support/file_text.h"

namespace kestrune::testing {

inline const std::vector<std::string> kTickers = {"AAPL", "MSFT", "NVDA"};
// A Tuesday morning in New York; every run starts a little later.
constexpr std::int64_t kSessionStartMs = 1'750'000'000'000 + 2 * 86'400'000;
constexpr std::int64_t kRunSpacingMs = 120'000;
constexpr std::int64_t kStepMs = 100;

inline std::string read_text(const std::string& path) {
    return kestrune::testing::file_text(path);
}

// The desk of one run: loopback brokers, clocks on the run's time, and an
// engine on the shared data folder, connected to the paper account and armed.
struct SessionDesk {
    SessionDesk(const std::string& root, std::int64_t offset_ms)
        : wall(kSessionStartMs + offset_ms), steady(1'000 + offset_ms) {
        std::filesystem::create_directories(root + "data");
        std::filesystem::create_directories(root + "prog");
        EngineOptions options = caller_driven_options(root + "prog/", wall, steady);
        options.tradier_endpoints = brokers.tradier_endpoints();
        options.alpaca_endpoints = brokers.alpaca_endpoints();
        options.paper_book = paper;
        engine = std::make_unique<Engine>(root + "data/", std::move(options));
        BrokerConnection connection;
        connection.broker = "tradier";
        connection.tradier_token = testing::FakeTradier::kToken;
        engine->settings().set_connection(connection);
        SettingsRecord desk = engine->settings().desk();
        if (!desk.cash_account) {
            desk.cash_account = true;
            engine->settings().apply_desk(desk, true);
        }
        for (const std::string& ticker : kTickers) {
            prices[ticker] = 100;
            if (!engine->symbol_row(ticker)) static_cast<void>(engine->add_to_monitor(ticker, "long"));
        }
    }

    [[nodiscard]] bool start() {
        if (!engine->connect().ok()) return false;
        if (!engine->arm_orders().ok()) return false;
        if (engine->market().market_text() != "open") return false;
        for (const std::string& ticker : kTickers) quote(ticker, prices[ticker]);
        return engine->is_armed() && !engine->live_trading();
    }

    void quote(const std::string& ticker, double last) {
        prices[ticker] = last;
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [symbol, price] : prices) {
            list.push_back({{"symbol", symbol}, {"bid", price - 0.01}, {"ask", price + 0.01}, {"last", price},
                            {"type", "stock"}});
        }
        brokers.tradier.reply("GET", "/markets/quotes",
                              HttpReply::text(200, nlohmann::json{{"quotes", {{"quote", list}}}}.dump()));
        static_cast<void>(engine->broker_session().quotes(kTickers));
        // A quote fills resting limits, whose files go to the desk's folder.
        const ScopedDataFolder in_folder(engine->folder());
        paper->update_quote(ticker, last - 0.01, last + 0.01, last);
    }

    void advance(std::int64_t ms) {
        wall.advance(ms);
        steady.advance(ms);
    }

    FakeBrokers brokers;
    FakeClock wall;
    FakeClock steady;
    // The desk's paper book, built as the desk builds its own.
    std::shared_ptr<SimBroker> paper = std::make_shared<SimBroker>(SimBroker::kDefaultStartCash, wall);
    std::map<std::string, double> prices;
    std::unique_ptr<Engine> engine;
};

// One scripted step: a price move, or a manual order a trader would give,
// then the desk's pass.
inline void session_step(SessionDesk& desk, std::mt19937_64& random) {
    desk.advance(kStepMs);
    const std::string& ticker = kTickers[random() % kTickers.size()];
    const double price = desk.prices[ticker];
    const std::optional<SymbolState> row = desk.engine->symbol_row(ticker);
    const std::int32_t held = row ? row->qty : 0;
    std::int64_t id = 0;
    switch (random() % 7) {
        case 0:
        case 1: {
            const double step = (static_cast<double>(random() % 201) - 100) / 100.0;
            desk.quote(ticker, std::max(1.0, price + step));
            break;
        }
        case 2:
            static_cast<void>(desk.engine->manual_orders().enqueue(
                manual(ticker, ManualOrderKind::limit_buy, 1 + static_cast<std::int32_t>(random() % 20), price + 0.01),
                id));
            break;
        case 3:
            static_cast<void>(desk.engine->manual_orders().enqueue(
                manual(ticker, ManualOrderKind::limit_buy, 1 + static_cast<std::int32_t>(random() % 20), price - 0.5),
                id));
            break;
        case 4:
            if (held > 0) {
                static_cast<void>(desk.engine->manual_orders().enqueue(
                    manual(ticker, ManualOrderKind::stop_loss, held, price - 1), id));
            }
            break;
        case 5:
            if (held > 0) {
                const std::int32_t qty = 1 + static_cast<std::int32_t>(random() % static_cast<std::uint64_t>(held));
                static_cast<void>(desk.engine->manual_orders().enqueue(
                    manual(ticker, ManualOrderKind::limit_sell, qty, price - 0.01), id));
            }
            break;
        default:
            static_cast<void>(
                desk.engine->manual_orders().enqueue(manual(ticker, ManualOrderKind::cancel, 0, 0), id));
            break;
    }
    desk.engine->tick_once();
}

// ---- The checks after each kill ----

// Every JSON file reads whole, every JSON-lines file line by line, and
// every CSV file ends its last line: a kill never leaves a torn file.
inline std::vector<std::string> torn_files(const std::string& data) {
    std::vector<std::string> torn;
    // A kill before the desk made its folder leaves nothing to tear.
    std::error_code missing;
    std::filesystem::recursive_directory_iterator files(data, missing);
    if (missing) return torn;
    for (const auto& entry : files) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos) continue;
        const std::string text = read_text(path);
        if (name.ends_with(".json")) {
            if (nlohmann::json::parse(text, nullptr, false).is_discarded()) torn.push_back(path);
        } else if (name.ends_with(".jsonl")) {
            if (!text.empty() && text.back() != '\n') torn.push_back(path);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && nlohmann::json::parse(line, nullptr, false).is_discarded()) {
                    torn.push_back(path);
                    break;
                }
            }
        } else if (name.ends_with(".csv")) {
            if (!text.empty() && text.back() != '\n') torn.push_back(path);
        }
    }
    return torn;
}

// Members read as a damaged file may hold them: a member of another kind
// reads as missing.
inline std::string text_member(const nlohmann::json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}
inline std::int64_t integer_member(const nlohmann::json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}
inline double real_member(const nlohmann::json& value, const char* key) {
    const auto found = value.find(key);
    return found != value.end() && found->is_number() && std::isfinite(found->get<double>()) ? found->get<double>()
                                                                                             : 0.0;
}

using FillKey = std::tuple<std::string, std::string, std::int64_t>;

// The fill a line of a fills file names by its symbol, id and time; none
// for a damaged line, whose members name no fill.
inline std::optional<FillKey> named_fill(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    FillKey key{text_member(value, "symbol"), text_member(value, "id"), integer_member(value, "ts_ms")};
    if (std::get<0>(key).empty() || std::get<1>(key).empty() || std::get<2>(key) <= 0) return std::nullopt;
    return key;
}

// The fills the desk noted as booked, with how often each was noted.
inline std::map<FillKey, int> booked_notes(const std::string& data) {
    std::map<FillKey, int> notes;
    std::istringstream lines(read_text(data + "paper_booked_fills.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        const std::optional<FillKey> fill = named_fill(value);
        if (fill && !value.contains("written")) ++notes[*fill];
    }
    return notes;
}

inline int line_count(const std::string& path) {
    int lines = 0;
    for (const char c : read_text(path)) lines += c == '\n' ? 1 : 0;
    return lines;
}

// The fills paper_fills.jsonl names, by key, with how often each is there.
inline std::map<FillKey, int> fills_log_lines(const std::string& data) {
    std::map<FillKey, int> lines;
    std::istringstream text(read_text(data + "paper_fills.jsonl"));
    for (std::string line; std::getline(text, line);) {
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (const std::optional<FillKey> fill = named_fill(value)) ++lines[*fill];
    }
    return lines;
}

using TradeKey = std::tuple<std::string, std::string, std::int32_t, long long>;

// A fill as its "trade" line names it: symbol, order side, shares and cents.
inline TradeKey trade_key(const std::string& symbol, const std::string& side, std::int32_t qty, double price) {
    return {symbol, side, qty, std::llround(price * 100)};
}

// The journal's "trade" lines in the folder's day files, with how often
// each is there.
inline std::map<TradeKey, int> journal_trades(const std::string& data) {
    std::map<TradeKey, int> trades;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("session_") || !name.ends_with(".jsonl")) continue;
        std::istringstream lines(read_text(entry.path().string()));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_object() || text_member(value, "kind") != "trade") continue;
            ++trades[trade_key(text_member(value, "symbol"), text_member(value, "order_side"),
                               static_cast<std::int32_t>(integer_member(value, "quantity")),
                               real_member(value, "price"))];
        }
    }
    return trades;
}

// The fills of the book as their "trade" lines would name them.
inline std::map<TradeKey, int> book_trades(const std::vector<PaperFill>& fills) {
    std::map<TradeKey, int> trades;
    for (const PaperFill& fill : fills) {
        ++trades[trade_key(fill.symbol, std::string(order_side_text(fill.side)), fill.qty, fill.price)];
    }
    return trades;
}

// The desk started again on the folder, after its first passes: each
// record that follows a fill agrees with the paper book exactly, whatever
// the kills cut. Returns what disagrees, empty when all agree.
inline std::vector<std::string> disagreements(SessionDesk& desk, const std::string& data) {
    std::vector<std::string> found;
    Engine& engine = *desk.engine;
    for (int pass = 0; pass < 2; ++pass) {
        desk.advance(kStepMs);
        engine.tick_once();
    }
    if (!engine.sync().sync()) found.push_back("the sync did not run");
    SimBroker& paper = *desk.paper;

    StateStore stored;
    if (!stored.open(data + "kestrune_state.db").ok()) found.push_back("the state store does not open");
    stored.set_trading_live(false);
    for (const std::string& ticker : kTickers) {
        const std::int32_t book_qty = paper.position_qty(ticker);
        const std::optional<SymbolState> row = engine.symbol_row(ticker);
        const std::int32_t row_qty = row ? row->qty : 0;
        if (row_qty != book_qty) {
            found.push_back(ticker + " row holds " + std::to_string(row_qty) + ", the paper book " +
                            std::to_string(book_qty));
        }
        const std::int32_t store_qty = stored.load_symbol(ticker).qty;
        if (store_qty != book_qty) {
            found.push_back(ticker + " state store holds " + std::to_string(store_qty) + ", the paper book " +
                            std::to_string(book_qty));
        }
    }

    const std::vector<PaperFill> fills = paper.fills();
    const std::map<FillKey, int> notes = booked_notes(data);
    double fill_pnl = 0;
    double sale_dollars = 0;
    for (const PaperFill& fill : fills) {
        fill_pnl += fill.pnl;
        if (fill.side == OrderSide::sell) sale_dollars += fill.qty * fill.price;
        const std::string id = fill.blotter_id.empty() ? fill.id : fill.blotter_id;
        if (!notes.contains({fill.symbol, id, fill.ts_ms})) {
            found.push_back("fill " + id + " of " + fill.symbol + " never booked");
        }
    }
    for (const auto& [key, count] : notes) {
        if (count > 1) found.push_back("fill " + std::get<1>(key) + " noted " + std::to_string(count) + " times");
    }
    const std::map<FillKey, int> logged = fills_log_lines(data);
    for (const PaperFill& fill : fills) {
        const std::string id = fill.blotter_id.empty() ? fill.id : fill.blotter_id;
        const auto line = logged.find({fill.symbol, id, fill.ts_ms});
        const int count = line == logged.end() ? 0 : line->second;
        if (count != 1) {
            found.push_back("fill " + id + " of " + fill.symbol + " has " + std::to_string(count) +
                            " paper_fills.jsonl lines");
        }
    }
    if (logged.size() != fills.size()) {
        found.push_back("paper_fills.jsonl holds " + std::to_string(logged.size()) + " fills, the book " +
                        std::to_string(fills.size()));
    }
    const std::map<TradeKey, int> journaled = journal_trades(data);
    for (const auto& [key, count] : book_trades(fills)) {
        const auto line = journaled.find(key);
        const int lines = line == journaled.end() ? 0 : line->second;
        if (lines != count) {
            found.push_back(std::get<1>(key) + " " + std::to_string(std::get<2>(key)) + " " + std::get<0>(key) +
                            " has " + std::to_string(lines) + " journal trade lines for " + std::to_string(count) +
                            " fills");
        }
    }
    if (journaled.size() != book_trades(fills).size()) found.push_back("the journal holds trades the book has not");
    double ledger_pnl = 0;
    for (const PaperLedgerRow& row : engine.books().ledger_rows()) ledger_pnl += row.pnl;
    double settling = 0;
    for (const CashSettlement& settlement : engine.books().pending_settlements()) settling += settlement.dollars;
    // Sums of cents in doubles: a thousandth of a cent is rounding, not a fill.
    if (std::fabs(ledger_pnl - fill_pnl) > 1e-5) {
        found.push_back("ledger P&L " + std::to_string(ledger_pnl) + ", the book's fills " + std::to_string(fill_pnl));
    }
    if (std::fabs(settling - sale_dollars) > 1e-5) {
        found.push_back("pending settlements " + std::to_string(settling) + ", the book's sales " +
                        std::to_string(sale_dollars));
    }

    std::set<std::tuple<std::string, int, std::int64_t>> day_trades;
    for (const DayTradeRecord& record : engine.books().day_trades(false)) {
        if (!day_trades.emplace(record.symbol, static_cast<int>(record.side), record.ts_ms).second) {
            found.push_back("day trade of " + record.symbol + " recorded twice");
        }
    }
    return found;
}

}  // namespace kestrune::testing
