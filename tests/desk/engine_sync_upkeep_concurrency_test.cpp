#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/seeded_desk_folder.h"
#include "support/eventually.h"

namespace kestrune {
namespace {

using testing::FakeTradier;
using testing::HttpReply;
using testing::RecordedRequest;

const std::string kAccountPath = std::string("/accounts/") + FakeTradier::kAccount;
constexpr const char* kStopId = "9001";

std::string buy_order(const std::string& status, int executed) {
    return nlohmann::json{{"id", 1101},
                          {"type", "limit"},
                          {"symbol", "NVDA"},
                          {"side", "buy"},
                          {"quantity", 100},
                          {"status", status},
                          {"duration", "day"},
                          {"price", 10.0},
                          {"avg_fill_price", executed > 0 ? 10.0 : 0.0},
                          {"exec_quantity", executed},
                          {"last_fill_price", executed > 0 ? 10.0 : 0.0},
                          {"remaining_quantity", 100 - executed},
                          {"class", "equity"}}
        .dump();
}

// The broker holds `held` NVDA shares bought by the one working buy.
void show_broker(testing::ConnectedDeskFixture& desk, int held, const std::string& status, int executed) {
    desk.tradier.reply("GET", kAccountPath + "/positions",
                       held == 0 ? HttpReply::text(200, R"({"positions":"null"})")
                                 : HttpReply::text(200, R"({"positions":{"position":[{"symbol":"NVDA","quantity":)" +
                                                            std::to_string(held) + R"(,"cost_basis":)" +
                                                            std::to_string(held * 10) + R"(,"id":1}]}})"));
    const std::string order = buy_order(status, executed);
    desk.tradier.reply("GET", kAccountPath + "/orders", HttpReply::text(200, R"({"orders":{"order":[)" + order + "]}}"));
    desk.tradier.reply("GET", kAccountPath + "/orders/1101", HttpReply::text(200, R"({"order":)" + order + "}"));
}

// A broker that takes its time over an order: each placement is answered
// only once the test lets it go.
class HeldPlacements {
public:
    HttpReply answer(const RecordedRequest& /*request*/) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return HttpReply::text(200, std::string(R"({"order":{"id":)") + kStopId + R"(,"status":"ok"}})");
    }
    bool wait_for_arrival() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testing::kWaitLimit, [this] { return arrived_ > 0; });
    }
    void release() {
        const std::scoped_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int arrived() {
        const std::scoped_lock lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;        // mutex_
    bool released_ = false;  // mutex_
};

// Lets the held placements go on every path out of the test, before the
// threads waiting on them are joined.
struct ReleaseOnExit {
    HeldPlacements& held;
    ~ReleaseOnExit() { held.release(); }
};

// A live desk whose working NVDA buy (stop 9) the broker has now filled in
// part; the broker holds each placement until the test lets it go.
std::unique_ptr<Engine> live_desk_with_a_partial_fill(testing::ConnectedDeskFixture& desk, HeldPlacements& held) {
    SymbolState row;
    row.symbol = "NVDA";
    row.stop_price = 9;
    row.working = true;
    row.pending_order_id = "1101";
    row.pending_side = OrderSide::buy;
    row.pending_qty = 100;
    row.pending_status = "open";
    EXPECT_TRUE(testing::seed_live_desk_folder(desk.folder.data(), {row}).ok());
    show_broker(desk, 0, "open", 0);
    auto engine = desk.make_engine(desk.engine_options());
    EXPECT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->set_live(true, false));
    EXPECT_EQ(engine->symbol_row("NVDA").value_or(SymbolState{}).pending_order_id, "1101");

    show_broker(desk, 40, "partially_filled", 40);
    desk.tradier.reply_with("POST", kAccountPath + "/orders",
                            [&held](const RecordedRequest& request) { return held.answer(request); });
    return engine;
}

// A partial fill of a working buy leaves shares the sync protects with a
// stop at the broker; while the broker sits on that stop, quotes go on
// marking the row, and the sync keeps the marks when it puts the row back.
TEST(EngineSyncUpkeepConcurrency, AQuoteMarksTheRowWhileTheSyncWaitsOnTheBrokersStop) {
    testing::ConnectedDeskFixture desk;
    HeldPlacements held;  // outlives the desk that may place through it
    std::unique_ptr<Engine> engine;
    ASSERT_NO_FATAL_FAILURE(engine = live_desk_with_a_partial_fill(desk, held));

    constexpr double kMark = 10.37;
    std::atomic<bool> synced{false};
    std::atomic<bool> marked{false};
    std::jthread syncing([&] { synced = engine->sync().sync(); });
    std::optional<std::jthread> quoting;
    const ReleaseOnExit release{held};
    ASSERT_TRUE(held.wait_for_arrival()) << "the sync asks the broker for the partial fill's stop";

    quoting.emplace([&] {
        Quote quote;
        quote.symbol = "NVDA";
        quote.last = kMark;
        quote.bid = kMark - 0.01;
        quote.ask = kMark + 0.01;
        quote.last_size = 10;
        quote.source = "trade";
        quote.updated_ms = desk.folder.wall.now_ms();
        engine->market_feed().on_quote(quote);
        marked = true;
    });
    // The mark needs nothing the broker holds: it lands while the stop is
    // still unanswered.
    EXPECT_TRUE(testing::eventually([&] { return marked.load(); })) << "the quote's mark waited on the broker";
    if (marked.load()) {
        const std::optional<SymbolState> meanwhile = engine->symbol_row("NVDA");
        ASSERT_TRUE(meanwhile.has_value());
        EXPECT_DOUBLE_EQ(meanwhile->last_price, kMark);
        EXPECT_EQ(meanwhile->qty, 40) << "the partial fill was booked before the broker was asked";
        EXPECT_TRUE(meanwhile->resting_stop_id.empty());
    }

    held.release();
    syncing.join();
    quoting->join();
    EXPECT_TRUE(synced.load());
    EXPECT_EQ(held.arrived(), 1);
    const std::optional<SymbolState> after = engine->symbol_row("NVDA");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->resting_stop_id, kStopId);
    EXPECT_EQ(after->resting_stop_qty, 40);
    EXPECT_DOUBLE_EQ(after->last_price, kMark) << "the row went back keeping the quote's mark";
    EXPECT_EQ(after->qty, 40);
    EXPECT_EQ(after->pending_order_id, "1101");
}

// The trader switches to paper while the sync waits on the broker's stop:
// the switch waits for the sync, so the live row the sync puts back never
// lands in the paper table, and the stop the broker placed stays on the
// row, as every order left working at the broker is.
TEST(EngineSyncUpkeepConcurrency, ASwitchToPaperWaitsForTheSyncThatProtectsAPartialFill) {
    testing::ConnectedDeskFixture desk;
    HeldPlacements held;  // outlives the desk that may place through it
    std::unique_ptr<Engine> engine;
    ASSERT_NO_FATAL_FAILURE(engine = live_desk_with_a_partial_fill(desk, held));

    std::atomic<bool> switched{false};
    std::jthread syncing([&] { static_cast<void>(engine->sync().sync()); });
    std::optional<std::jthread> switching;
    const ReleaseOnExit release{held};
    ASSERT_TRUE(held.wait_for_arrival());
    switching.emplace([&] { switched = engine->set_live(false, false).ok(); });
    // Given a moment, a switch that did not wait would be done by now.
    EXPECT_FALSE(testing::eventually([&] { return switched.load(); }, std::chrono::milliseconds(300)))
        << "the switch went ahead of the sync's stop";

    held.release();
    syncing.join();
    switching->join();
    ASSERT_TRUE(switched.load());
    EXPECT_FALSE(engine->live_trading());
    const std::optional<SymbolState> paper = engine->symbol_row("NVDA");
    ASSERT_TRUE(paper.has_value());
    EXPECT_EQ(paper->qty, 0) << "the broker's shares are not the paper book's";
    EXPECT_EQ(paper->resting_stop_id, kStopId) << "the stop left working at the broker is still followed";
}

}  // namespace
}  // namespace kestrune
