#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orders/sim_broker.h"
#include "paper_test_support.h"

namespace kestrune {
namespace {

TEST(SimBrokerNewestFills, TheLastCountFillsOldestFirstAndAllWhenFewer) {
    testing::PaperFiles files;
    SimBroker broker{25000, files.clock};
    broker.update_quote("AAPL", 10, 10, 10);
    for (int i = 0; i < 5; ++i) {
        const std::string note = "n" + std::to_string(i);
        ASSERT_TRUE(broker.place(testing::paper_order("AAPL", OrderSide::buy, 1 + i, 0, "market", note)).ok());
    }
    const std::vector<PaperFill> all = broker.fills();
    ASSERT_EQ(all.size(), 5U);
    struct Case {
        std::size_t count;
        std::size_t first;  // index into all of the first fill returned
    };
    for (const Case c : {Case{0, 5}, Case{1, 4}, Case{3, 2}, Case{5, 0}, Case{80, 0}}) {
        const std::vector<PaperFill> newest = broker.newest_fills(c.count);
        ASSERT_EQ(newest.size(), all.size() - c.first) << c.count;
        for (std::size_t i = 0; i < newest.size(); ++i) {
            EXPECT_EQ(newest[i].reason, all[c.first + i].reason) << c.count;
            EXPECT_EQ(newest[i].qty, all[c.first + i].qty) << c.count;
        }
    }
}

}  // namespace
}  // namespace kestrune
