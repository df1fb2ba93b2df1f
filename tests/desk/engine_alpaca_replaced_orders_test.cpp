#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/alpaca_book.h"
#include "desk/engine_commands_fixture.h"
#include "desk/fault_matrix_support.h"
#include "desk/manual_order_step.h"
#include "desk/seeded_desk_folder.h"
#include "foundation/time/market_session.h"
#include "orders/manual_order_records.h"

// Alpaca answers a change of an order with a new order and ends the old one
// "replaced" with what it executed. A live desk that never read the change's
// answer still names the old order; against a fake Alpaca account that keeps
// its book, the sync books what the old order executed once and follows the
// new one: a stale stop's replacement is cancelled or its sale booked, and a
// pending order's replacement stays the row's order in flight.

namespace kestrune {
namespace {

using testing::AlpacaBook;
using testing::BrokerBook;
using testing::HttpReply;

constexpr const char* kTicker = "AAPL";

// A live, armed desk on a fake Alpaca account of its own, one per case.
class AlpacaDesk : public testing::ConnectedDeskFixture {
public:
    AlpacaDesk() : book(alpaca) {}

    [[nodiscard]] bool start_live() {
        engine = make_engine(engine_options());
        use_alpaca(*engine);
        if (!engine->connect().ok() || !engine->set_live(true, false)) return false;
        EXPECT_TRUE(engine->arm_orders().ok());
        return true;
    }

    // The program closes and opens again, live and armed, on its folder
    // where `row` is the ticker's row as the desk last stored it: the row
    // takes its orders back and its shares from the account's.
    void reopen_with(const SymbolState& row) {
        engine.reset();
        ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {row}).ok());
        ASSERT_TRUE(start_live());
    }

    void sync(int times) {
        for (int sync = 0; sync < times; ++sync) EXPECT_TRUE(engine->sync().sync());
    }

    SymbolState desk_row() { return engine->symbol_row(kTicker).value_or(SymbolState{}); }

    // The account's quote at `price`, read by the desk as its next manual
    // order reads it.
    void quote(double price) {
        book.quote(kTicker, price);
        EXPECT_TRUE(engine->broker_session().quotes({kTicker}).ok());
    }

    // A manual order of the trader run by the worker step.
    std::string manual(ManualOrderKind kind, std::int32_t qty, double price) {
        return testing::run_manual_order(*engine, kTicker, kind, qty, price);
    }

    // A day buy of 10 at 50 sent for the row; the order's id.
    std::string send_entry() {
        quote(50);
        const std::string sent = manual(ManualOrderKind::limit_buy, 10, 50);
        EXPECT_FALSE(desk_row().pending_order_id.empty()) << sent;
        return desk_row().pending_order_id;
    }

    // The row holding the account's lot, taken in by a sync.
    SymbolState held_row() {
        EXPECT_TRUE(engine->add_to_monitor(kTicker, "long"));
        sync(1);
        return desk_row();
    }

    // The working orders of the type at the broker other than `except`.
    std::vector<BrokerBook::Listed> working(const std::string& type, const std::string& except = {}) const {
        std::vector<BrokerBook::Listed> found;
        for (const BrokerBook::Listed& order : book.working_orders()) {
            if (order.type == type && order.id != except) found.push_back(order);
        }
        return found;
    }

    std::map<std::string, std::int32_t> journaled() { return testing::journaled_trades(folder.data()).shares; }

    // The cost basis each journaled sale names.
    std::vector<double> journaled_sale_costs() {
        std::vector<double> costs;
        for (const auto& entry : std::filesystem::directory_iterator(folder.data())) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("session_") || !name.ends_with(".jsonl")) continue;
            std::istringstream lines(testing::DeskFolder::read(entry.path().string()));
            for (std::string line; std::getline(lines, line);) {
                const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
                if (!record.is_object() || record.value("kind", "") != "trade") continue;
                if (record.value("order_side", "") == "sell") costs.push_back(record.value("entry_px", 0.0));
            }
        }
        return costs;
    }

    AlpacaBook book;
    std::unique_ptr<Engine> engine;
};

// The lot's protection at the broker: the trader's stop for all of it.
void protect_with_stop(AlpacaDesk& desk, double stop) {
    desk.quote(50);
    const std::string set = desk.manual(ManualOrderKind::stop_loss, 10, stop);
    EXPECT_EQ(set.rfind("done", 0), 0U) << set;
}

// A trailed stop whose change Alpaca booked but whose reply was lost; the
// lot then goes (the replacement sold it, or the account sold it elsewhere)
// while two syncs cannot read the old stop, so the row has nothing to sell.
// When it is read, its replacement takes its place: a replacement that sold
// the lot is journaled once at the lot's cost, one still working is
// cancelled once the lot is gone.
TEST(EngineAlpacaReplacedOrders, AStaleStopsReplacementIsCancelledOrItsSaleJournaledOnceAtTheLotsCost) {
    struct Case {
        const char* name;
        bool replacement_sells;
    };
    for (const Case& c : {Case{"the replacement sells the lot", true}, Case{"the lot is sold elsewhere", false}}) {
        SCOPED_TRACE(c.name);
        AlpacaDesk desk;
        desk.book.hold(kTicker, 10, 50);
        ASSERT_TRUE(desk.start_live());
        ASSERT_EQ(desk.held_row().qty, 10);
        protect_with_stop(desk, 48);
        const std::string first = desk.desk_row().resting_stop_id;
        ASSERT_FALSE(first.empty());

        desk.book.lose_next_change_reply();
        protect_with_stop(desk, 48.5);
        ASSERT_EQ(desk.desk_row().resting_stop_id, first);
        const std::vector<BrokerBook::Listed> replacements = desk.working("stop", first);
        ASSERT_EQ(replacements.size(), 1U);

        if (c.replacement_sells) {
            ASSERT_TRUE(desk.book.fill(replacements.front().id, 10));
        } else {
            desk.book.hold(kTicker, 0, 0);
        }
        const HttpReply fault = HttpReply::text(502, "Bad Gateway");
        desk.book.fail_next("order", {fault, fault});
        desk.sync(2);
        ASSERT_EQ(desk.desk_row().qty, 0) << "nothing to sell once the reads lack the lot";

        desk.sync(2 + kMostLaggingReads);
        const SymbolState settled = desk.desk_row();
        EXPECT_EQ(settled.stale_protective_ids, "");
        EXPECT_EQ(desk.working("stop").size(), 0U);
        if (c.replacement_sells) {
            EXPECT_EQ(desk.journaled(), (std::map<std::string, std::int32_t>{{"sell", 10}}));
            EXPECT_EQ(desk.journaled_sale_costs(), std::vector<double>{50});
            EXPECT_DOUBLE_EQ(settled.realized_pnl, (48.5 - 50) * 10);
        } else {
            EXPECT_EQ(desk.journaled(), (std::map<std::string, std::int32_t>{}));
        }
    }
}

// A pending order that traded part of its shares, then changed at the broker
// without the desk reading the answer: the part is booked once and the row
// follows the replacement, whose fill is booked when it comes.
TEST(EngineAlpacaReplacedOrders, APendingOrderReplacedAfterAPartFilledIsFollowedAndEveryShareBookedOnce) {
    struct Case {
        const char* name;
        OrderSide side;
        double limit;
        double changed_limit;
    };
    for (const Case& c : {Case{"an entry", OrderSide::buy, 50, 49.9}, Case{"an exit", OrderSide::sell, 51, 51.2}}) {
        SCOPED_TRACE(c.name);
        const bool exit = c.side == OrderSide::sell;
        AlpacaDesk desk;
        if (exit) desk.book.hold(kTicker, 10, 50);
        ASSERT_TRUE(desk.start_live());
        ASSERT_EQ(desk.held_row().qty, exit ? 10 : 0);
        desk.quote(50);
        const std::string sent =
            desk.manual(exit ? ManualOrderKind::limit_sell : ManualOrderKind::limit_buy, 10, c.limit);
        const std::string first = desk.desk_row().pending_order_id;
        ASSERT_FALSE(first.empty()) << sent;

        ASSERT_TRUE(desk.book.fill(first, 4));
        const Result<std::string> changed =
            desk.engine->broker_session().alpaca().modify_limit(first, c.changed_limit, "day");
        ASSERT_TRUE(changed.ok()) << changed.error();
        desk.sync(1);
        EXPECT_EQ(desk.desk_row().pending_order_id, changed.value());

        ASSERT_TRUE(desk.book.fill(changed.value(), 6));
        desk.sync(3);
        const SymbolState settled = desk.desk_row();
        EXPECT_EQ(desk.journaled(), (std::map<std::string, std::int32_t>{{exit ? "sell" : "buy", 10}}));
        EXPECT_EQ(settled.qty, exit ? 0 : 10);
        EXPECT_FALSE(settled.has_pending_order());
        EXPECT_TRUE(desk.book.working_orders().empty());
        if (exit) {
            EXPECT_NEAR(settled.realized_pnl, (51 - 50) * 4 + (51.2 - 50) * 6, 1e-9);
        }
    }
}

// An entry that bought part of its shares, then was repriced (Alpaca books
// the change as a new order), is let go before a sync reads the change: the
// cancel books what the replaced order bought, once, and the row the desk
// keeps ends as the account holds it whatever cancels it.
TEST(EngineAlpacaReplacedOrders, AnEntryCancelledAfterItsRepriceBooksWhatTheReplacedOrderBoughtOnce) {
    enum class Cancel { entry_pull, entry_pull_after_a_sync, emergency_exit };
    struct Case {
        const char* name;
        Cancel cancel;
    };
    for (const Case& c : {Case{"the entry is pulled", Cancel::entry_pull},
                          Case{"the entry is pulled after a sync saw the part", Cancel::entry_pull_after_a_sync},
                          Case{"the emergency exit cancels it", Cancel::emergency_exit}}) {
        SCOPED_TRACE(c.name);
        AlpacaDesk desk;
        ASSERT_TRUE(desk.start_live());
        SymbolState row = desk.held_row();
        const std::string first = desk.send_entry();
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(desk.book.fill(first, 3));
        if (c.cancel != Cancel::entry_pull) {
            desk.sync(1);
            ASSERT_EQ(desk.desk_row().qty, 3);
        }

        // The pass's overnight reprice, then its pull of the entry or the
        // upkeep's emergency exit, each on the pass's copy of the row.
        row = desk.desk_row();
        desk.engine->router().reprice_overnight_buy(row, 49.8, kPhaseWatch);
        ASSERT_NE(row.pending_order_id, first);
        ASSERT_EQ(row.replaced_order_id, first);
        if (c.cancel == Cancel::emergency_exit) {
            ASSERT_EQ(desk.engine->market().market_text(), "open");
            desk.book.quote(kTicker, 49.5);
            row.stop_price = 49.7;
            desk.engine->sync().maintain(row, 49.5);
        } else {
            ASSERT_TRUE(desk.engine->passes().pull_working_entry(row));
        }
        EXPECT_FALSE(row.has_pending_order() && row.pending_side == OrderSide::buy);
        EXPECT_EQ(row.replaced_order_id, "");
        ASSERT_NO_FATAL_FAILURE(desk.reopen_with(row));
        for (const BrokerBook::Listed& order : desk.book.working_orders()) {
            if (order.type == "market") {
                ASSERT_TRUE(desk.book.fill(order.id, order.remaining));
            }
        }

        desk.sync(3);
        const SymbolState settled = desk.desk_row();
        const bool exited = c.cancel == Cancel::emergency_exit;
        EXPECT_EQ(desk.journaled(),
                  exited ? (std::map<std::string, std::int32_t>{{"buy", 3}, {"sell", 3}})
                         : (std::map<std::string, std::int32_t>{{"buy", 3}}));
        EXPECT_EQ(settled.qty, desk.book.held(kTicker));
        EXPECT_EQ(desk.book.held(kTicker), exited ? 0 : 3);
        EXPECT_TRUE(desk.book.oversales().empty());
        std::map<std::string, std::int32_t> executed;
        for (const BrokerBook::Execution& execution : desk.book.executions()) {
            executed[execution.side] += execution.shares;
        }
        EXPECT_EQ(executed, desk.journaled());
        EXPECT_FALSE(settled.has_pending_order());
    }
}

// An entry that bought part of its shares, then was repriced twice before a
// sync read either change: the row still names the first order, so the sync
// books what it bought before the changes and follows the chain to the
// order that stands, each share booked once.
TEST(EngineAlpacaReplacedOrders, AnEntryRepricedTwiceBeforeASyncBooksWhatTheFirstOrderBought) {
    AlpacaDesk desk;
    ASSERT_TRUE(desk.start_live());
    SymbolState row = desk.held_row();
    const std::string first = desk.send_entry();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(desk.book.fill(first, 3));

    row = desk.desk_row();
    desk.engine->router().reprice_overnight_buy(row, 49.8, kPhaseWatch);
    const std::string second = row.pending_order_id;
    ASSERT_NE(second, first);
    desk.engine->router().reprice_overnight_buy(row, 49.6, kPhaseWatch);
    ASSERT_NE(row.pending_order_id, second);
    ASSERT_NE(row.pending_order_id, first);
    EXPECT_EQ(row.replaced_order_id, first);
    const std::vector<BrokerBook::Listed> standing = desk.book.working_orders();
    ASSERT_EQ(standing.size(), 1U);
    EXPECT_EQ(standing.front().id, row.pending_order_id);
    EXPECT_EQ(standing.front().remaining, 7);
    ASSERT_NO_FATAL_FAILURE(desk.reopen_with(row));

    desk.sync(1);
    EXPECT_EQ(desk.journaled(), (std::map<std::string, std::int32_t>{{"buy", 3}}));
    EXPECT_EQ(desk.desk_row().qty, 3);
    EXPECT_EQ(desk.desk_row().pending_order_id, standing.front().id);

    ASSERT_TRUE(desk.book.fill(standing.front().id, standing.front().remaining));
    desk.sync(3);
    const SymbolState settled = desk.desk_row();
    EXPECT_EQ(desk.book.held(kTicker), 10);
    EXPECT_EQ(settled.qty, 10);
    EXPECT_EQ(desk.journaled(), (std::map<std::string, std::int32_t>{{"buy", 10}}));
    EXPECT_FALSE(settled.has_pending_order());
}

// A reprice whose entry buys more shares between the desk's read of it and
// the change: the replacement asks only for the shares really left, so the
// entry buys its ten shares once, each journaled once.
TEST(EngineAlpacaReplacedOrders, AnEntryFilledWhileItsRepriceGoesOutBuysNoShareTwice) {
    AlpacaDesk desk;
    ASSERT_TRUE(desk.start_live());
    SymbolState row = desk.held_row();
    const std::string first = desk.send_entry();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(desk.book.fill(first, 4));
    desk.sync(1);

    row = desk.desk_row();
    desk.book.fill_before_next_change(2);
    desk.engine->router().reprice_overnight_buy(row, 49.8, kPhaseWatch);
    const std::vector<BrokerBook::Listed> standing = desk.book.working_orders();
    ASSERT_EQ(standing.size(), 1U);
    EXPECT_EQ(standing.front().id, row.pending_order_id) << "the row follows the order that stands";
    EXPECT_EQ(standing.front().remaining, 4);
    ASSERT_NO_FATAL_FAILURE(desk.reopen_with(row));
    EXPECT_EQ(desk.desk_row().pending_order_id, standing.front().id);

    ASSERT_TRUE(desk.book.fill(standing.front().id, standing.front().remaining));
    desk.sync(3);
    const SymbolState settled = desk.desk_row();
    EXPECT_EQ(desk.book.held(kTicker), 10);
    EXPECT_EQ(settled.qty, 10);
    EXPECT_EQ(desk.journaled(), (std::map<std::string, std::int32_t>{{"buy", 10}}));
    EXPECT_FALSE(settled.has_pending_order());
}

}  // namespace
}  // namespace kestrune
