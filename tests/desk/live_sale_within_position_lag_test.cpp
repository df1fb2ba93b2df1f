#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fault_matrix_harness.h"

// The trader's add-on fills while the next positions read still shows the
// lot before it: its shares are the row's at once. The trader then sells
// part or all of what the account holds, and it fills while the reads may
// still show the lot before the add-on: the sale is journaled once, and the
// row holds what its order records leave.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using testing::BrokerBook;
using testing::manual;

// The newest working order of the side at the broker.
std::optional<BrokerBook::Listed> working(const MatrixDesk& desk, const std::string& side) {
    std::optional<BrokerBook::Listed> found;
    for (const BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == side && order.type == "limit") found = order;
    }
    return found;
}

// The trader's limit order, sent on the desk's pass; empty when none works.
std::optional<BrokerBook::Listed> trade(MatrixDesk& desk, ManualOrderKind kind, std::int32_t shares, double price,
                                        const std::string& side) {
    std::int64_t id = 0;
    static_cast<void>(desk.engine->manual_orders().enqueue(manual(desk.ticker, kind, shares, price), id));
    desk.engine->tick_once();
    return working(desk, side);
}

void sync(MatrixDesk& desk, int times) {
    for (int sync = 0; sync < times; ++sync) static_cast<void>(desk.engine->sync().sync());
}

class SaleWithinPositionLag : public ::testing::TestWithParam<Broker> {};

TEST_P(SaleWithinPositionLag, APartSaleOfALotKeptThroughALaggingReadIsJournaledWhenItFills) {
    struct Case {
        const char* what;
        std::int32_t sold;  // of the 9 the account holds while the read shows 5
    };
    const std::vector<Case> cases = {
        {"fewer shares than the read lagged", 2},
        {"as many as the read lagged", 4},
        {"as many as the read shows", 5},
        {"the whole lot", 9},
    };
    for (const Case& sale : cases) {
        SCOPED_TRACE(sale.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        const std::optional<BrokerBook::Listed> entry =
            trade(desk, ManualOrderKind::limit_buy, 5, desk.price + 0.01, "buy");
        ASSERT_TRUE(entry);
        ASSERT_TRUE(desk.book->fill(entry->id, 5));
        sync(desk, 3);
        ASSERT_EQ(desk.held(), 5);

        const std::optional<BrokerBook::Listed> add_on =
            trade(desk, ManualOrderKind::limit_buy, 4, desk.price + 0.01, "buy");
        ASSERT_TRUE(add_on);
        desk.book->lag_positions(1);
        ASSERT_TRUE(desk.book->fill(add_on->id, 4));
        sync(desk, 1);
        ASSERT_EQ(desk.held(), 9) << "the add-on's shares are the row's however the read lags";

        const std::optional<BrokerBook::Listed> sell =
            trade(desk, ManualOrderKind::limit_sell, sale.sold, desk.price - 0.01, "sell");
        ASSERT_TRUE(sell);
        ASSERT_TRUE(desk.book->fill(sell->id, sale.sold));
        sync(desk, 3);

        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], sale.sold);
        const std::optional<SymbolState> row = desk.row();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->pending_order_id.empty()) << row->pending_status;
        EXPECT_EQ(row->qty, 9 - sale.sold);
        EXPECT_EQ(fault_matrix::running_invariants(desk), "");
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Brokers, SaleWithinPositionLag, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

}  // namespace
}  // namespace kestrune
