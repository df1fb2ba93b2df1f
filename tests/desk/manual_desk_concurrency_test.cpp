#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/deadlock_watchdog.h"
#include "desk/manual_desk_fixture.h"
#include "desk/manual_results_check.h"

namespace kestrune {
namespace {

using testing::held_row;
using testing::request_of;

class ManualDeskConcurrency : public ::testing::Test, protected testing::ManualDeskParts {};

// The interface checks and queues manual stops and reads the results list
// while the worker drains the queue: every request runs once, as a desk
// operation, its "queued" line listed before the worker's result for it.
TEST_F(ManualDeskConcurrency, TheInterfaceQueuesAndReadsWhileTheWorkerDrains) {
    const std::vector<std::string> tickers = {"AAPL", "MSFT", "NVDA", "AMD", "META"};
    for (const std::string& ticker : tickers) {
        desk_host.put_row(held_row(ticker, 10, 52));
        desk_host.put_quote(ticker, 49.95, 50.05, 50.00);
    }
    constexpr int kRequests = 24;  // two results each: none is trimmed
    {
        const testing::DeadlockWatchdog watchdog;
        std::atomic<bool> queuing{true};
        std::jthread worker([&] {
            while (queuing.load()) manual.drain();
            manual.drain();
        });
        std::jthread reader([&] {
            while (queuing.load()) {
                for (const ManualOrderResult& result : manual.results()) EXPECT_GT(result.id, 0);
            }
        });
        int queued = 0;
        for (int i = 0; queued < kRequests; ++i) {
            const ManualOrderRequest request =
                request_of(tickers[i % tickers.size()], ManualOrderKind::stop_loss, 10, 49);
            EXPECT_TRUE(manual.validate(request).ok);
            std::int64_t id = 0;
            if (manual.enqueue(request, id).empty()) ++queued;
        }
        queuing.store(false);
    }
    const std::vector<ManualOrderResult> results = manual.results();
    ASSERT_NO_FATAL_FAILURE(testing::expect_each_queued_then_done(results, kRequests));
    EXPECT_EQ(desk_host.operations(), kRequests);
    for (const std::string& ticker : tickers) EXPECT_DOUBLE_EQ(desk_host.row(ticker)->stop_price, 49) << ticker;
}

}  // namespace
}  // namespace kestrune
