#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desk/executed_shares_steps.h"
#include "desk/fault_matrix_harness.h"
#include "desk/unwritable_file.h"

// A live desk on either fake broker whose claims file cannot be written
// while the trader's add-on fills: the row's save waits for the booking's
// claim, yet the whole lot rests under its stop by the pass after the sync
// that booked the add-on, while entries wait; killed on the unwritable
// file and started again, the desk books the add-on once and follows the
// stop it finds at the broker.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using testing::BrokerBook;
using testing::manual;
using testing::UnwritableFile;
using namespace executed_shares;

// The shares the working sell stops at the broker guard.
std::int32_t stopped_shares(const MatrixDesk& desk) {
    std::int32_t shares = 0;
    for (const BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == "sell" && order.type == "stop") shares += order.remaining;
    }
    return shares;
}

class StopWhileBookingWaits : public ::testing::TestWithParam<Broker> {};

TEST_P(StopWhileBookingWaits, AnAddOnBoughtWhileTheClaimsFileCannotBeWrittenRestsUnderTheStop) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    ASSERT_EQ(stopped_shares(desk), 5);

    UnwritableFile claims(desk.folder.data() + "live_booked_fills.jsonl");
    const std::optional<BrokerBook::Listed> add_on = add_four_on_top(desk);
    ASSERT_TRUE(add_on);
    ASSERT_TRUE(desk.book->fill(add_on->id, 4));
    ASSERT_TRUE(desk.engine->sync().sync());
    // The desk's next pass keeps the lot's protection, as after any add-on.
    desk.engine->tick_once();
    ASSERT_EQ(desk.book->held(desk.ticker), 9);
    EXPECT_EQ(desk.held(), 9);
    EXPECT_EQ(stopped_shares(desk), 9) << "the 9 shares held rest under the stop while the booking waits";
    EXPECT_EQ(fault_matrix::running_invariants(desk), "");
    // Entries still wait for the row's save.
    const std::size_t orders_before = desk.book->working_orders().size();
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 2, desk.price + 0.01));
    desk.engine->tick_once();
    EXPECT_EQ(desk.book->working_orders().size(), orders_before) << "no entry goes out unstored";

    // Killed while the file is unwritable: the stored row is the one from
    // before the add-on, which knows nothing of the new stop.
    desk.engine.reset();
    claims.mend();
    ASSERT_EQ(desk.open_desk(), "");
    fault_matrix::resync(desk, 2);
    desk.engine->tick_once();
    fault_matrix::resync(desk, 2);
    EXPECT_EQ(desk.held(), 9);
    EXPECT_EQ(stopped_shares(desk), 9);
    EXPECT_EQ(fault_matrix::running_invariants(desk), "");
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

INSTANTIATE_TEST_SUITE_P(Brokers, StopWhileBookingWaits, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

}  // namespace
}  // namespace kestrune
