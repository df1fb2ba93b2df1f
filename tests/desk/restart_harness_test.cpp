#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/data_file_edits.h"
#include "desk/fault_matrix_support.h"
#include "foundation/storage/data_folder.h"
#include "journal/state_store.h"
#include "market/fake_brokers.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

// A paper session killed with SIGKILL at seeded random points and started
// again on the same data folder, any number of times. After each kill the
// files must all read, and the desk started on them must agree with its
// paper book: positions, the state store, the ledger, day trades and cash
// settlements. KESTRUNE_RESTARTS and KESTRUNE_SEED set the long form.

namespace kestrune {
namespace {

using testing::ChildProcess;
using testing::env_number;
using testing::FakeBrokers;
using testing::FakeClock;
using testing::HttpReply;
using testing::manual;

constexpr const char* kRootVariable = "KESTRUNE_RESTART_ROOT";
constexpr const char* kRunVariable = "KESTRUNE_RESTART_RUN";
constexpr const char* kSeedVariable = "KESTRUNE_RESTART_SEED";
const std::vector<std::string> kTickers = {"AAPL", "MSFT", "NVDA"};
// A Tuesday morning in New York; every run starts a little later.
constexpr std::int64_t kSessionStartMs = 1'750'000'000'000 + 2 * 86'400'000;
constexpr std::int64_t kRunSpacingMs = 120'000;
constexpr std::int64_t kStepMs = 100;
constexpr int kStepsPerRun = 12;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The desk of one run: loopback brokers, clocks on the run's time, and an
// engine on the shared data folder, connected to the paper account and armed.
struct SessionDesk {
    SessionDesk(const std::string& root, std::int64_t offset_ms)
        : wall(kSessionStartMs + offset_ms), steady(1'000 + offset_ms) {
        std::filesystem::create_directories(root + "data");
        std::filesystem::create_directories(root + "prog");
        EngineOptions options;
        options.wall_clock = &wall;
        options.interval_clock = &steady;
        options.program_folder = root + "prog/";
        options.worker = WorkerMode::caller;
        options.calibration_origin = "http://127.0.0.1:9";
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
        engine->arm_orders();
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
void session_step(SessionDesk& desk, std::mt19937_64& random) {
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
std::vector<std::string> torn_files(const std::string& data) {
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

using FillKey = std::tuple<std::string, std::string, std::int64_t>;

// The fills the desk noted as booked, with how often each was noted.
std::map<FillKey, int> booked_notes(const std::string& data) {
    std::map<FillKey, int> notes;
    std::istringstream lines(read_text(data + "paper_booked_fills.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_object() || value.contains("written")) continue;
        ++notes[{value.value("symbol", ""), value.value("id", ""), value.value("ts_ms", std::int64_t{0})}];
    }
    return notes;
}

int line_count(const std::string& path) {
    int lines = 0;
    for (const char c : read_text(path)) lines += c == '\n' ? 1 : 0;
    return lines;
}

// The fills paper_fills.jsonl holds, by key, with how often each is there.
std::map<FillKey, int> fills_log_lines(const std::string& data) {
    std::map<FillKey, int> lines;
    std::istringstream text(read_text(data + "paper_fills.jsonl"));
    for (std::string line; std::getline(text, line);) {
        const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_object()) continue;
        ++lines[{value.value("symbol", ""), value.value("id", ""), value.value("ts_ms", std::int64_t{0})}];
    }
    return lines;
}

using TradeKey = std::tuple<std::string, std::string, std::int32_t, long long>;

// A fill as its "trade" line names it: symbol, order side, shares and cents.
TradeKey trade_key(const std::string& symbol, const std::string& side, std::int32_t qty, double price) {
    return {symbol, side, qty, std::llround(price * 100)};
}

// The journal's "trade" lines in the folder's day files, with how often
// each is there.
std::map<TradeKey, int> journal_trades(const std::string& data) {
    std::map<TradeKey, int> trades;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("session_") || !name.ends_with(".jsonl")) continue;
        std::istringstream lines(read_text(entry.path().string()));
        for (std::string line; std::getline(lines, line);) {
            const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            if (!value.is_object() || value.value("kind", "") != "trade") continue;
            ++trades[trade_key(value.value("symbol", ""), value.value("order_side", ""),
                               value.value("quantity", std::int32_t{0}), value.value("price", 0.0))];
        }
    }
    return trades;
}

// The fills of the book as their "trade" lines would name them.
std::map<TradeKey, int> book_trades(const std::vector<PaperFill>& fills) {
    std::map<TradeKey, int> trades;
    for (const PaperFill& fill : fills) {
        ++trades[trade_key(fill.symbol, std::string(order_side_text(fill.side)), fill.qty, fill.price)];
    }
    return trades;
}

// The desk started again on the folder, after its first passes: each
// record that follows a fill agrees with the paper book exactly, whatever
// the kills cut. Returns what disagrees, empty when all agree.
std::vector<std::string> disagreements(SessionDesk& desk, const std::string& data) {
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
        if (!notes.contains({fill.symbol, id, fill.ts_ms})) found.push_back("fill " + id + " of " + fill.symbol + " never booked");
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

// ---- The session run as a child process ----

// Runs only when the harness starts this program again as its child: each
// start after the first checks what the kill before it left.
TEST(DISABLED_RestartChild, PaperSession) {
    const char* root = std::getenv(kRootVariable);
    ASSERT_NE(root, nullptr);
    const std::uint64_t run = env_number(kRunVariable, 0);
    std::mt19937_64 random(env_number(kSeedVariable, 1) * 1'000'003 + run);
    const std::string data = std::string(root) + "data/";
    if (run > 0) {
        const std::vector<std::string> torn = torn_files(data);
        ASSERT_TRUE(torn.empty()) << "torn " << ::testing::PrintToString(torn);
    }
    SessionDesk desk(root, static_cast<std::int64_t>(run) * kRunSpacingMs);
    ASSERT_TRUE(desk.start());
    // The restart's checks run on the desk that comes back.
    if (run > 0) {
        const std::vector<std::string> found = disagreements(desk, data);
        ASSERT_TRUE(found.empty()) << ::testing::PrintToString(found);
    }
    std::cout << "started" << std::endl;
    for (int step = 1; step <= kStepsPerRun; ++step) {
        session_step(desk, random);
        std::cout << "step " << step << std::endl;
    }
    desk.engine->stop();
}

// A kill between the paper book's fill and the desk's booking of it leaves
// the fill unbooked; the desk started again books it at its first sync, even
// for a row whose pass never gets as far as its fills.
TEST(RestartRecovery, FillsTheBookMadeBeforeAKillAreBookedByTheNextSync) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    {
        SessionDesk desk(root, 0);
        ASSERT_TRUE(desk.start());
        SimBroker& paper = *desk.paper;
        const ScopedDataFolder in_folder(desk.engine->folder());
        for (const OrderSide side : {OrderSide::buy, OrderSide::sell}) {
            OrderRequest request;
            request.symbol = "NVDA";
            request.side = side;
            request.quantity = 10;
            request.limit_price = side == OrderSide::buy ? 100.01 : 99.99;
            ASSERT_TRUE(paper.place(request).ok());
        }
        // Killed here: nothing of the desk saw the two fills.
    }
    SessionDesk desk(root, 60'000);
    ASSERT_TRUE(desk.start());
    ASSERT_TRUE(desk.engine->sync().sync());
    const std::string data = root + "data/";
    EXPECT_EQ(line_count(data + "paper_fills.jsonl"), 2);
    EXPECT_EQ(booked_notes(data).size(), 2U);
    double ledger_pnl = 0;
    for (const PaperLedgerRow& row : desk.engine->books().ledger_rows()) ledger_pnl += row.pnl;
    EXPECT_NEAR(ledger_pnl, -0.2, 1e-9);
    ASSERT_EQ(desk.engine->books().pending_settlements().size(), 1U);
    EXPECT_NEAR(desk.engine->books().pending_settlements()[0].dollars, 999.9, 1e-9);
    EXPECT_EQ(desk.engine->symbol_row("NVDA")->qty, 0);
    // Booked once: the next syncs find nothing more.
    ASSERT_TRUE(desk.engine->sync().sync());
    EXPECT_EQ(line_count(data + "paper_fills.jsonl"), 2);
}

// A kill between claiming a fill and writing its records, at each point
// the records can be cut: the desk started again, and again, holds the
// fill's trade in its journal, its follow-up and its fills-log line
// exactly once.
TEST(RestartRecovery, AKillBetweenAClaimAndItsRecordsLeavesEachRecordOnce) {
    enum class Cut { after_claim, after_follow_up, after_journal_line };
    for (const Cut cut : {Cut::after_claim, Cut::after_follow_up, Cut::after_journal_line}) {
        SCOPED_TRACE(static_cast<int>(cut));
        testing::TempDir folder;
        const std::string root = folder.str() + "/";
        const std::string data = root + "data/";
        {
            SessionDesk desk(root, 0);
            ASSERT_TRUE(desk.start());
            const ScopedDataFolder in_folder(desk.engine->folder());
            OrderRequest buy;
            buy.symbol = "NVDA";
            buy.side = OrderSide::buy;
            buy.quantity = 10;
            buy.limit_price = 100.01;
            ASSERT_TRUE(desk.paper->place(buy).ok());
            ASSERT_TRUE(desk.engine->sync().sync());
            ASSERT_EQ(journal_trades(data).size(), 1U);
            desk.engine->stop();
        }
        // The files as the kill leaves them: claimed, records cut.
        testing::keep_lines(data + "paper_booked_fills.jsonl", [](const nlohmann::json& line) { return !line.contains("written"); });
        testing::keep_lines(data + "paper_fills.jsonl", [](const nlohmann::json&) { return false; });
        if (cut != Cut::after_journal_line) {
            testing::keep_lines(testing::day_file_of(data), [](const nlohmann::json& line) { return line.value("kind", "") != "trade"; });
        }
        if (cut == Cut::after_claim) std::ofstream(data + "ghost_open.json", std::ios::trunc) << "[]";

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            SessionDesk desk(root, start * 60'000);
            ASSERT_TRUE(desk.start());
            ASSERT_TRUE(desk.engine->sync().sync());
            const std::vector<PaperFill> fills = desk.paper->fills();
            ASSERT_EQ(fills.size(), 1U);
            EXPECT_EQ(journal_trades(data), book_trades(fills));
            const nlohmann::json open = nlohmann::json::parse(read_text(data + "ghost_open.json"), nullptr, false);
            ASSERT_TRUE(open.is_array());
            EXPECT_EQ(open.size(), 1U) << "one follow-up of the fill";
            EXPECT_EQ(line_count(data + "paper_fills.jsonl"), 1);
            EXPECT_TRUE(desk.engine->books().unwritten_bookings().empty());
            desk.engine->stop();
        }
    }
}

// The fills the booked list claims, by key.
std::set<FillKey> claimed_fills(const std::string& data) {
    std::set<FillKey> claimed;
    for (const auto& [key, count] : booked_notes(data)) claimed.insert(key);
    return claimed;
}

// A session on a disk that fills up (every file capped at one byte, as a
// full disk refuses every write), then started again with room: the paper
// broker refuses new orders while its book cannot be saved and the status
// says why, and the desk comes back agreeing exactly with its paper book,
// with every fill it had booked.
TEST(RestartRecovery, ADiskFullSessionRestartedWithRoomLosesNoBookedFill) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    const std::string data = root + "data/";
    std::mt19937_64 random(84);
    std::set<FillKey> booked_before;
    {
        SessionDesk desk(root, 0);
        ASSERT_TRUE(desk.start());
        for (int step = 0; step < 30; ++step) session_step(desk, random);
        SimBroker& paper = *desk.paper;
        // One position for certain, so the full disk has a book to keep.
        {
            const ScopedDataFolder in_folder(desk.engine->folder());
            OrderRequest buy;
            buy.symbol = "MSFT";
            buy.side = OrderSide::buy;
            buy.quantity = 5;
            buy.type = "market";
            ASSERT_TRUE(paper.place(buy).ok());
        }
        desk.engine->tick_once();
        {
            testing::FileSizeLimit full(1);
            for (int step = 0; step < 30; ++step) session_step(desk, random);
            // A quote that fills whatever rests, and a stop the mark crosses.
            const ScopedDataFolder in_folder(desk.engine->folder());
            static_cast<void>(paper.mark("MSFT", 1));
            desk.engine->tick_once();
            EXPECT_FALSE(paper.files_problem().empty());
            OrderRequest buy;
            buy.symbol = "AAPL";
            buy.side = OrderSide::buy;
            buy.quantity = 1;
            buy.type = "market";
            const Result<std::string> refused = paper.place(buy);
            ASSERT_FALSE(refused.ok());
            EXPECT_NE(refused.error().find("Paper orders are paused"), std::string::npos) << refused.error();
            const nlohmann::json status = desk.engine->desk_status_report();
            EXPECT_FALSE(status.value("paper_files_problem", std::string()).empty());
            EXPECT_NE(status.value("summary", std::string()).find("Paper book files"), std::string::npos);
        }
        booked_before = claimed_fills(data);
        ASSERT_FALSE(booked_before.empty());
        desk.engine->stop();
    }
    EXPECT_TRUE(torn_files(data).empty()) << ::testing::PrintToString(torn_files(data));
    SessionDesk desk(root, kRunSpacingMs);
    ASSERT_TRUE(desk.start());
    const std::vector<std::string> found = disagreements(desk, data);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    std::set<FillKey> in_book;
    for (const PaperFill& fill : desk.paper->fills()) {
        in_book.insert({fill.symbol, fill.blotter_id.empty() ? fill.id : fill.blotter_id, fill.ts_ms});
    }
    for (const FillKey& key : booked_before) {
        EXPECT_TRUE(in_book.contains(key)) << "booked fill " << std::get<1>(key) << " of " << std::get<0>(key) << " lost";
    }
    desk.engine->stop();
}

struct HarnessFigures {
    int restarts = 0;
    int killed_mid_session = 0;
    std::size_t fills = 0;
};

std::string child_output_tail(const std::string& path) {
    const std::string text = read_text(path);
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// Starts the session, waits for the seeded step and kills it there; false
// when the child failed on its own.
bool run_and_kill(const std::string& root, std::uint64_t seed, std::uint64_t run, std::mt19937_64& random,
                  bool& killed, std::string& failure) {
    std::map<std::string, std::string> environment = testing::current_environment();
    environment[kRootVariable] = root;
    environment[kRunVariable] = std::to_string(run);
    environment[kSeedVariable] = std::to_string(seed);
    const std::string out = root + "child_stdout.txt";
    const std::string err = root + "child_stderr.txt";
    const int kill_step = static_cast<int>(random() % (kStepsPerRun + 5));
    const auto delay = std::chrono::microseconds(random() % 100'000);
    {
        ChildProcess child({testing::own_program_path(), "--gtest_also_run_disabled_tests",
                            "--gtest_filter=DISABLED_RestartChild.PaperSession"},
                           environment, out, err);
        if (!child.started()) {
            failure = "the session did not start";
            return false;
        }
        const std::string target = kill_step == 0 ? "started" : "step " + std::to_string(kill_step) + "\n";
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            if (child.poll()) break;
            if (read_text(out).find(target) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(delay);
        killed = !child.poll().has_value();
        if (!killed && *child.poll() != 0) {
            failure = "the session failed with code " + std::to_string(*child.poll()) + ":\n" +
                      child_output_tail(out) + child_output_tail(err);
            return false;
        }
        // Leaving the scope kills a child that still runs (SIGKILL).
    }
    return true;
}

void run_harness(std::uint64_t seed, int restarts, HarnessFigures& figures) {
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    const std::string data = root + "data/";
    std::mt19937_64 random(seed);
    for (int run = 0; run < restarts; ++run) {
        bool killed = false;
        std::string failure;
        ASSERT_TRUE(run_and_kill(root, seed, static_cast<std::uint64_t>(run), random, killed, failure))
            << "seed " << seed << " run " << run << ": " << failure;
        figures.killed_mid_session += killed ? 1 : 0;
        figures.restarts += run > 0 ? 1 : 0;
    }
    // The last kill is checked here.
    const std::vector<std::string> torn = torn_files(data);
    ASSERT_TRUE(torn.empty()) << "seed " << seed << ": torn " << ::testing::PrintToString(torn);
    SessionDesk desk(root, restarts * kRunSpacingMs);
    ASSERT_TRUE(desk.start()) << "seed " << seed;
    const std::vector<std::string> found = disagreements(desk, data);
    ASSERT_TRUE(found.empty()) << "seed " << seed << ": " << ::testing::PrintToString(found);
    figures.fills = desk.paper->fills().size();
    desk.engine->stop();
    ++figures.restarts;
}

// Ten restarts here; KESTRUNE_RESTARTS=100 (and KESTRUNE_SEED to replay a
// run) for the long form by hand.
TEST(RestartHarness, APaperSessionKilledAtRandomPointsComesBackAgreeingWithItsPaperBook) {
    // One seed in the regular runs; others by hand through KESTRUNE_SEED.
    const std::uint64_t seed = env_number("KESTRUNE_SEED", 2026);
    const int restarts = static_cast<int>(env_number("KESTRUNE_RESTARTS", 10));
    std::cout << "restart harness seed " << seed << ", " << restarts << " restarts" << std::endl;
    HarnessFigures figures;
    run_harness(seed, restarts, figures);
    std::cout << "restart harness: " << figures.restarts << " restarts, " << figures.killed_mid_session
              << " killed mid-session, " << figures.fills << " paper fills in the book" << std::endl;
    EXPECT_EQ(figures.restarts, restarts) << "seed " << seed;
}

}  // namespace
}  // namespace kestrune
