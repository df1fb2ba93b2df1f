#include <atomic>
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

// A partial fill of a working buy leaves shares the sync protects with a
// stop at the broker; while the broker sits on that stop, quotes go on
// marking the row, and the sync keeps the marks when it puts the row back.
TEST(EngineSyncUpkeepConcurrency, AQuoteMarksTheRowWhileTheSyncWaitsOnTheBrokersStop) {
    testing::ConnectedDeskFixture desk;
    HeldPlacements held;  // outlives the desk that may place through it
    SymbolState row;
    row.symbol = "NVDA";
    row.stop_price = 9;
    row.working = true;
    row.pending_order_id = "1101";
    row.pending_side = OrderSide::buy;
    row.pending_qty = 100;
    row.pending_status = "open";
    ASSERT_TRUE(testing::seed_live_desk_folder(desk.folder.data(), {row}).ok());
    show_broker(desk, 0, "open", 0);
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    ASSERT_TRUE(engine->set_live(true, false));
    ASSERT_EQ(engine->symbol_row("NVDA").value_or(SymbolState{}).pending_order_id, "1101");

    show_broker(desk, 40, "partially_filled", 40);
    desk.tradier.reply_with("POST", kAccountPath + "/orders",
                            [&held](const RecordedRequest& request) { return held.answer(request); });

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

}  // namespace
}  // namespace kestrune
