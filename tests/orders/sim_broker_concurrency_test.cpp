#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "orders/sim_broker.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

using testing::paper_order;

// The worker trades and marks while the interface thread reads the account:
// every read sees a whole book (cash and shares of one fill together).
TEST(SimBrokerConcurrency, ReadersSeeWholeFillsWhileTheWorkerTrades) {
    testing::PaperFiles files;
    SimBroker broker(1'000'000, files.clock);
    constexpr int kRounds = 40;
    std::atomic<bool> torn{false};
    {
        std::jthread worker([&] {
            ScopedDataFolder folder(files.dir.str());
            for (int i = 0; i < kRounds; ++i) {
                broker.update_quote("AAPL", 100, 100, 100);
                (void)broker.place(paper_order("AAPL", OrderSide::buy, 10, 100));
                broker.mark("AAPL", 100);
                (void)broker.place(paper_order("AAPL", OrderSide::sell, 10, 100));
            }
        });
        std::jthread reader([&] {
            ScopedDataFolder folder(files.dir.str());
            for (int i = 0; i < kRounds; ++i) {
                const double equity = broker.account().value().equity;
                if (equity != 1'000'000) torn = true;
                (void)broker.fills();
                (void)broker.positions();
                (void)broker.find_fill("P1", "AAPL");
            }
        });
    }
    EXPECT_FALSE(torn.load());
    EXPECT_EQ(broker.fills().size(), 2u * kRounds);
    EXPECT_EQ(broker.position_qty("AAPL"), 0);
}

}  // namespace
}  // namespace kestrune
