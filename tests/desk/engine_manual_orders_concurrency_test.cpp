#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"
#include "desk/manual_results_check.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

// The interface queues manual stops while the worker drains the queue. Every
// request's "queued" line is listed before the worker's result for it: the
// line joins the list under the same lock as the request joins the queue.
TEST(EngineManualOrdersConcurrency, QueuedIsAlwaysListedBeforeTheWorkersResult) {
    testing::ConnectedDeskFixture desk;
    const std::vector<std::string> tickers = {"AAPL", "MSFT", "NVDA", "AMD", "META"};
    std::vector<SymbolState> held;
    for (const std::string& ticker : tickers) {
        SymbolState& row = held.emplace_back();
        row.symbol = ticker;
        row.set_position(10, 52);
        row.last_price = 50;
    }
    ASSERT_TRUE(testing::seed_desk_folder(desk.folder.data(), desk.folder.wall, held).ok());
    auto engine = desk.make_engine(desk.engine_options());
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_EQ(engine->market().market_text(), "open");
    constexpr int kRequests = 24;  // two results each: none is trimmed
    {
        const testing::DeadlockWatchdog watchdog;
        std::atomic<bool> queuing{true};
        std::jthread worker([&] {
            while (queuing.load()) engine->manual_orders().drain();
            engine->manual_orders().drain();
        });
        int queued = 0;
        for (int i = 0; queued < kRequests; ++i) {
            ManualOrderRequest request;
            request.symbol = tickers[i % tickers.size()];
            request.kind = static_cast<std::int32_t>(ManualOrderKind::stop_loss);
            request.qty = 10;
            request.price = 49;
            std::int64_t id = 0;
            if (engine->manual_orders().enqueue(request, id).empty()) ++queued;
        }
        queuing.store(false);
    }
    const std::vector<ManualOrderResult> results = engine->manual_orders().results();
    ASSERT_NO_FATAL_FAILURE(testing::expect_each_queued_then_done(results, kRequests));
}

}  // namespace
}  // namespace kestrune
