#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"
#include "desk/filling_tradier.h"
#include "journal/journal_paths.h"
#include "support/eventually.h"
#include "support/running_clock.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;
using testing::FillingTradier;
using testing::WsAction;

const std::vector<std::string> kTickers = {"AAPL", "MSFT", "NVDA"};

// How long the threads run together: a few seconds in every test run;
// KESTRUNE_STRESS_SECONDS=60 for the long form by hand.
std::chrono::seconds stress_seconds() {
    if (const char* text = std::getenv("KESTRUNE_STRESS_SECONDS")) {
        const int seconds = std::atoi(text);
        if (seconds > 0) return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(3);
}

// Shares by "<ticker> <side>".
using SharesBySide = std::map<std::string, std::int64_t>;

SharesBySide journal_shares(const testing::DeskFolder& folder, testing::FakeClock& wall) {
    std::istringstream lines(
        testing::DeskFolder::read(journal_session_path(folder.data(), wall.now_ms(), wall)));
    SharesBySide shares;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || record.value("kind", "") != "trade") continue;
        shares[record.value("symbol", "") + " " + record.value("order_side", "")] += record.value("quantity", 0);
    }
    return shares;
}

std::string quote_frame(const std::string& ticker, int tick) {
    const int cents = 10000 + tick % 20;
    std::string frame = R"({"type":"quote","symbol":")";
    frame += ticker;
    frame += R"(","bid":)";
    frame += std::to_string(cents / 100.0);
    frame += R"(,"ask":)";
    frame += std::to_string((cents + 2) / 100.0);
    frame += "}";
    return frame;
}

// The live desk trades through a broker that fills its orders in parts while
// the interface queues orders, reads the views and asks for syncs, and the
// hand-off thread exports, imports and resumes the desk. Whatever the
// interleaving, every share the broker filled is booked once, and no order
// goes out twice.
TEST(EngineFillStressConcurrency, EveryBrokerFillIsBookedOnceWhileTheDeskIsHandedOver) {
    testing::ConnectedDeskFixture desk;
    FillingTradier broker(desk.tradier);
    testing::DeskFolder::write_json(desk.folder.data() + "settings.json", {{"watchlist", kTickers}});
    EngineOptions options = desk.engine_options();
    options.worker = WorkerMode::thread;
    // The desk's own thread sleeps in real time; the test moves the clock on
    // once the run is over (below).
    testing::RunningClock interval;
    options.interval_clock = &interval;
    auto engine = desk.make_engine(options);
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    // A cash account books each sale's proceeds for settlement. The switch
    // also turns the day book on; it stays off, as the desk traded before.
    engine->settings().set_cash_account(true);
    engine->settings().set_book_enabled(BookKind::day_long, false);
    EXPECT_TRUE(engine->arm_orders().ok());

    const auto until = std::chrono::steady_clock::now() + stress_seconds();
    const auto running = [until] { return std::chrono::steady_clock::now() < until; };
    std::atomic<int> queued{0};
    std::atomic<int> imports{0};
    // A long or slow run spends the broker's request budget (a minute's
    // window), and every request then waits for the window to pass. Once
    // the run is over the desk's clock goes a hundred times faster, so the
    // rounds still running and the settling syncs get their budget back
    // within a second instead of sitting out whole minutes.
    std::jthread time_passes([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            if (!running()) interval.advance(1'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    {
        const DeadlockWatchdog watchdog(stress_seconds() + std::chrono::seconds(60));
        std::jthread quotes([&] {
            for (int i = 0; running(); ++i) {
                desk.tradier_ws.push(WsAction::send_text(quote_frame(kTickers[i % kTickers.size()], i)));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // The desk's clock moves as a real one does: a client id
                // carries the time it was made.
                desk.folder.wall.advance(2);
            }
        });
        std::jthread broker_thread([&] {
            for (int i = 0; running(); ++i) {
                broker.fill_open_orders(i % 2 == 0 ? 3 : 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        });
        std::jthread interface_thread([&] {
            for (int i = 0; running(); ++i) {
                const std::string& ticker = kTickers[i % kTickers.size()];
                ManualOrderRequest request;
                request.symbol = ticker;
                const std::optional<SymbolState> row = engine->symbol_row(ticker);
                const bool sell = row && row->qty > 0 && i % 3 == 0;
                request.kind = static_cast<std::int32_t>(sell ? ManualOrderKind::limit_sell : ManualOrderKind::limit_buy);
                request.qty = sell ? std::max(1, row->qty / 2) : 5;
                request.price = 100.05;
                request.book = "day";
                std::int64_t id = 0;
                if (engine->manual_orders().enqueue(request, id).empty()) ++queued;
                static_cast<void>(engine->sync().sync());
                static_cast<void>(engine->positions());
                static_cast<void>(engine->portfolio_summary());
                static_cast<void>(engine->desk_status_report());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::jthread lease_thread([&] {
            while (running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                const nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
                EXPECT_TRUE(state["ok"]);
                if (engine->import_desk_state(state["settings"].dump(), "", true)) ++imports;
                static_cast<void>(engine->resume_armed(true));
            }
        });
    }
    EXPECT_GT(queued.load(), 0);
    EXPECT_GT(imports.load(), 0);

    // The broker finishes what it took; the desk settles every order it
    // waits on.
    {
        const DeadlockWatchdog watchdog(std::chrono::seconds(90));
        const bool settled = testing::eventually(
            [&] {
                broker.fill_open_orders(100);
                static_cast<void>(engine->sync().sync());
                for (const std::string& ticker : kTickers) {
                    const std::optional<SymbolState> row = engine->symbol_row(ticker);
                    if (!row || row->has_pending_order() || row->qty != broker.held(ticker)) return false;
                }
                return !broker.any_open_day_order();
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(settled);
    }
    engine->stop();
    time_passes.request_stop();
    time_passes.join();

    SharesBySide filled;
    double proceeds = 0;
    for (const FillingTradier::Fill& fill : broker.fills()) {
        filled[fill.symbol + " " + fill.side] += fill.quantity;
        if (fill.side == "sell") proceeds += fill.quantity * fill.price;
    }
    EXPECT_FALSE(filled.empty()) << "the broker filled nothing: the run showed nothing";
    EXPECT_EQ(journal_shares(desk.folder, desk.folder.wall), filled);
    for (const std::string& ticker : kTickers) {
        const std::optional<SymbolState> row = engine->symbol_row(ticker);
        ASSERT_TRUE(row.has_value()) << ticker;
        EXPECT_EQ(row->qty, broker.held(ticker))
            << ticker << " working " << row->working << " pending '" << row->pending_order_id << "' "
            << row->pending_status << " stop '" << row->resting_stop_id << "' target '" << row->resting_target_id
            << "' holding " << row->holding << " entry " << row->entry_action << " exit " << row->last_exit_reason
            << " client '" << row->pending_client_id << "' stale '" << row->stale_protective_ids << "'";
    }
    // The day-trade book holds one leg per booked fill: never more legs
    // than the broker filled.
    SharesBySide broker_fills;
    for (const FillingTradier::Fill& fill : broker.fills()) ++broker_fills[fill.symbol + " " + fill.side];
    SharesBySide legs;
    for (const DayTradeRecord& record : engine->books().day_trades(true)) {
        ++legs[record.symbol + " " + std::string(order_side_text(record.side))];
    }
    for (const auto& [leg, count] : legs) EXPECT_LE(count, broker_fills[leg]) << leg;
    double settling = 0;
    for (const CashSettlement& settlement : engine->books().pending_settlements()) {
        settling += settlement.dollars;
    }
    EXPECT_NEAR(settling, proceeds, 0.005);
    for (const auto& [tag, posts] : broker.posts_by_tag()) {
        EXPECT_FALSE(tag.empty()) << "an order without a client id";
        EXPECT_EQ(posts, 1) << tag << " was sent " << posts << " times";
    }
}

}  // namespace
}  // namespace kestrune
