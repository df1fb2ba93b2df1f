#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/time/market_session.h"

namespace kestrune {
namespace {

// A live desk on the fake Alpaca paper account, whose positions are what
// its booked orders executed.
class OvernightEntryReprice : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        alpaca.keep_positions();
        start_live();
    }

    void start_live() {
        engine = make_engine(engine_options());
        use_alpaca(*engine);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
        ASSERT_TRUE(engine->set_live(true, false));
        EXPECT_TRUE(engine->arm_orders().ok());
    }

    // The desk closes and opens again on its folder, live and armed, with
    // `row` as the desk last stored it: going live the row takes its orders
    // back, and its shares from the broker's.
    void reopen_live(const SymbolState& row) {
        engine.reset();
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
        start_live();
    }

    // A row whose day limit buy of 10 AAPL at 50 rests overnight.
    SymbolState overnight_buy() {
        SymbolState row;
        row.symbol = "AAPL";
        OrderRequest buy;
        buy.symbol = "AAPL";
        buy.side = OrderSide::buy;
        buy.quantity = 10;
        buy.limit_price = 50.00;
        buy.type = "limit";
        buy.duration = "day";
        engine->router().send(row, buy, 0.5, nullptr);
        return row;
    }

    // The order Alpaca booked when it replaced `id`, or "".
    std::string replacement_of(const std::string& id) const {
        for (const nlohmann::json& order : alpaca.orders()) {
            if (order.value("replaces", "") == id) return order.value("id", "");
        }
        return {};
    }

    // Working orders at the broker that the row follows by none of its ids.
    std::vector<std::string> unfollowed_working_orders() const {
        const std::optional<SymbolState> row = engine->symbol_row("AAPL");
        std::set<std::string> followed;
        if (row) {
            followed = {row->pending_order_id, row->resting_stop_id, row->resting_target_id,
                        row->resting_oco_stop_id};
        }
        std::vector<std::string> unfollowed;
        for (const nlohmann::json& order : alpaca.orders()) {
            const std::string status = order.value("status", "");
            const bool working = status == "new" || status == "accepted" || status == "partially_filled";
            if (working && !followed.contains(order.value("id", ""))) unfollowed.push_back(order.value("id", ""));
        }
        return unfollowed;
    }

    // Shares the fake Alpaca account executed for buys, over every order.
    std::int32_t bought_at_broker() const {
        std::int32_t shares = 0;
        for (const nlohmann::json& order : alpaca.orders()) {
            if (order.value("side", "") != "buy") continue;
            shares += static_cast<std::int32_t>(std::stod(order.value("filled_qty", "0")));
        }
        return shares;
    }

    std::unique_ptr<Engine> engine;
};

// Alpaca answers a price change with a new order under a new id and ends the
// old one "replaced". A row left on the old id reads it ended at the next
// sync, and a fill of the new order is then never booked.
TEST_F(OvernightEntryReprice, AnEntryRepricedByPatchIsFollowedUnderItsNewIdAndItsFillIsBookedOnce) {
    SymbolState row = overnight_buy();
    const std::string first = row.pending_order_id;
    ASSERT_FALSE(first.empty());

    engine->router().reprice_overnight_entry(row, 49.90, kPhaseWatch);
    const std::string standing = replacement_of(first);
    ASSERT_FALSE(standing.empty()) << "the fake Alpaca replaces a changed order";
    EXPECT_EQ(row.pending_order_id, standing);
    EXPECT_DOUBLE_EQ(row.pending_limit_price, 49.90);
    reopen_live(row);
    ASSERT_EQ(engine->symbol_row("AAPL").value_or(SymbolState{}).pending_order_id, standing);

    EXPECT_EQ(unfollowed_working_orders(), std::vector<std::string>{});

    // The open fills the replacement before the desk's next sync: only the
    // row's own order record tells the sync about that fill.
    ASSERT_TRUE(alpaca.fill_order(standing, "49.90"));
    for (int sync = 0; sync < 3; ++sync) static_cast<void>(engine->sync().sync());
    const std::optional<SymbolState> held = engine->symbol_row("AAPL");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->qty, 10);
    EXPECT_FALSE(held->has_pending_order());
    const testing::JournaledTrades booked = testing::journaled_trades(folder.data());
    EXPECT_EQ(booked.shares.count("buy") ? booked.shares.at("buy") : 0, 10);
    EXPECT_EQ(booked.trades, 1);
    EXPECT_EQ(unfollowed_working_orders(), std::vector<std::string>{});
    const std::vector<nlohmann::json> placed = alpaca.placed_orders();
    EXPECT_EQ(std::count_if(placed.begin(), placed.end(),
                            [](const nlohmann::json& order) { return order.value("side", "") == "buy"; }),
              1);
}

// Premarket fills part of the entry before the desk cuts its limit. Alpaca's
// new order keeps the old one's whole quantity unless the change names one,
// and the part the old order executed shows only on that order, which the
// row no longer follows once it takes the new id.
struct PartFilledReprice {
    const char* name;
    bool replacement_fills;  // the open fills the new order before the syncs
    std::int32_t held;       // shares the account and the row hold after
};

class OvernightEntryRepriceAfterPart : public OvernightEntryReprice,
                                       public ::testing::WithParamInterface<PartFilledReprice> {};

TEST_P(OvernightEntryRepriceAfterPart, EveryExecutedShareIsBookedOnceAndNoMoreAreBoughtThanAsked) {
    const PartFilledReprice& c = GetParam();
    SymbolState row = overnight_buy();
    const std::string first = row.pending_order_id;
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(alpaca.set_order_fields(
        first, {{"status", "partially_filled"}, {"filled_qty", "4"}, {"filled_avg_price", "50.00"}}));

    engine->router().reprice_overnight_entry(row, 49.90, kPhaseWatch);
    const std::string standing = replacement_of(first);
    ASSERT_FALSE(standing.empty()) << "the fake Alpaca replaces a changed order";
    EXPECT_EQ(row.pending_order_id, standing);
    reopen_live(row);
    ASSERT_EQ(engine->symbol_row("AAPL").value_or(SymbolState{}).pending_order_id, standing);

    if (c.replacement_fills) {
        ASSERT_TRUE(alpaca.fill_order(standing, "49.90"));
    }
    for (int sync = 0; sync < 3; ++sync) static_cast<void>(engine->sync().sync());

    EXPECT_EQ(bought_at_broker(), c.held);
    EXPECT_LE(bought_at_broker(), 10) << "no more shares bought than asked";
    const std::optional<SymbolState> held = engine->symbol_row("AAPL");
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->qty, c.held);
    EXPECT_EQ(held->has_pending_order(), !c.replacement_fills);
    if (!c.replacement_fills) {
        EXPECT_EQ(held->pending_order_id, standing);
        EXPECT_EQ(held->pending_qty, 6);
    }
    const testing::JournaledTrades booked = testing::journaled_trades(folder.data());
    EXPECT_EQ(booked.shares.count("buy") ? booked.shares.at("buy") : 0, c.held);
    EXPECT_EQ(unfollowed_working_orders(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, OvernightEntryRepriceAfterPart,
                         ::testing::Values(PartFilledReprice{"ReplacementFillsAtTheOpen", true, 10},
                                           PartFilledReprice{"ReplacementStillWorks", false, 4}),
                         [](const ::testing::TestParamInfo<PartFilledReprice>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrune
