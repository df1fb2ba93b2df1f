/*
 * Runs an order router against a fake host, a simulated paper broker and a fake Tradier server
 * whose book keeps the orders and positions. A test hands `send` a row and a request, then checks
 * what the router wrote into the row (pending ids, reasons, exit reason) and what reached the
 * book. The fixture starts on the paper route, so a test that wants live orders calls `go_live`
 * first. Two clocks drive time: the wall clock moves the seven-day entry count, the steady clock
 * ages the cached positions.
 */
#include "desk/order_router.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_router_host.h"
#include "desk/tradier_book.h"
#include "foundation/storage/data_folder.h"
#include "market/broker_adapters.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/temp_dir.h"

// The order router through its face: the gate every send passes, the live
// send against a Tradier account that keeps its book, the paper send, the
// client ids, the positions cache and the route.

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeRouterHost;
using testing::FakeTradier;
using testing::TradierBook;

const std::string kPositionsPath = std::string("/accounts/") + FakeTradier::kAccount + "/positions";

OrderRequest limit(const std::string& symbol, OrderSide side, std::int32_t shares, double price) {
    OrderRequest request;
    request.symbol = symbol;
    request.side = side;
    request.quantity = shares;
    request.limit_price = price;
    request.type = "limit";
    return request;
}

SymbolState flat_row(const std::string& symbol) {
    SymbolState row;
    row.symbol = symbol;
    return row;
}

// Side 1 is long; the refresh cases below show 2 for short and 0 for flat.
SymbolState long_row(const std::string& symbol, std::int32_t shares, double average) {
    SymbolState row = flat_row(symbol);
    row.qty = shares;
    row.avg_price = average;
    row.holding = true;
    row.side = 1;
    return row;
}

// The quantity is signed, and the cost basis takes its sign: -3 shares at 47 give a basis of -141.
Position held(const std::string& symbol, std::int32_t quantity, double average) {
    Position position;
    position.symbol = symbol;
    position.quantity = quantity;
    position.avg_price = average;
    position.cost_basis = quantity * average;
    return position;
}

// Members are built in the order they are declared, so the folder, clocks and server exist before
// the client, host and router that are handed them. They are destroyed in reverse, the router
// first. Moving a line here can hand a constructor something not yet built.
class OrderRouterTest : public ::testing::Test {
protected:
    OrderRouterTest() : book(tradier) {}

    // Orders go live: the flag, the route and a connected adapter.
    void go_live() {
        // All three are needed: with the live flag set but the route or the adapter missing, a
        // send is refused as not connected, as the gate cases show.
        host.set_live(true);
        router.set_route(true);
        router.replace_live_adapter(make_tradier_broker(&client));
    }
    // Counts the requests the server received, which tells an answer from the cache apart from a
    // real read.
    std::size_t positions_requests() const { return tradier.requests_to(kPositionsPath).size(); }

    testing::TempDir folder;
    const ScopedDataFolder folder_guard{folder.str() + "/"};
    FakeClock wall;
    FakeClock steady{1'000'000};
    FakeTradier tradier;
    TradierBook book;
    TradierClient client{FakeTradier::kToken, true, TradierEndpoints{tradier.production_url(), "", ""}, wall, steady};
    FakeRouterHost host{&client};
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    OrderRouter router{host, paper, wall, steady, folder.str() + "/"};
};

// The cases also pin which check comes first. The unarmed case carries a closed desk lock as well
// and still expects the arming message; the desk lock case has flag, route and adapter all live
// and still posts nothing.
TEST_F(OrderRouterTest, EverySendPassesTheGateAndTakesTheRouteOfTheLiveFlag) {
    struct Case {
        const char* name;
        bool armed;
        const char* desk_lock;  // null: no gate installed; "throw": a gate that throws
        bool live_trading;
        bool route_live;
        bool adapter;
        bool in_flight;
        ProtectiveSettle protective;
        std::string message;
        int live_posts;
        bool paper_order;
    };
    // Shared by the two cases where the live flag is set but no live path is complete. Both expect
    // no paper order either: a live send does not fall back to paper.
    const std::string not_connected = "Live broker not connected \u2014 order not sent";
    const std::vector<Case> cases = {
        {"not armed", false, "held online", false, false, false, false, ProtectiveSettle::none,
         "Start trading first", 0, false},
        {"desk lock", true, "held online", true, true, true, false, ProtectiveSettle::none,
         "Desk lock: held online", 0, false},
        {"a desk lock that throws fails closed", true, "throw", false, false, false, false, ProtectiveSettle::none,
         "Desk lock: desk lock check failed", 0, false},
        {"an open desk lock", true, "", false, false, false, false, ProtectiveSettle::none, "", 0, true},
        {"in flight", true, nullptr, false, false, false, true, ProtectiveSettle::none,
         "An order is already working on SPY", 0, false},
        {"live flag on the paper route", true, nullptr, true, false, true, false, ProtectiveSettle::none,
         not_connected, 0, false},
        {"live route without an adapter", true, nullptr, true, true, false, false, ProtectiveSettle::none,
         not_connected, 0, false},
        {"live with a protective order unknown", true, nullptr, true, true, true, false, ProtectiveSettle::unknown,
         "A protective order of SPY has no known outcome yet", 0, false},
        {"live", true, nullptr, true, true, true, false, ProtectiveSettle::absent, "", 1, false},
        {"paper", true, nullptr, false, false, true, false, ProtectiveSettle::none, "", 0, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh host and router for each case, so a lock, route or adapter from one case cannot
        // leak into the next. The paper broker and the book are shared.
        FakeRouterHost case_host{&client};
        OrderRouter case_router{case_host, paper, wall, steady, folder.str() + "/"};
        case_host.set_armed(each.armed);
        case_host.set_live(each.live_trading);
        case_host.answer_protective(each.protective);
        case_router.set_route(each.route_live);
        if (each.adapter) case_router.replace_live_adapter(make_tradier_broker(&client));
        // Null and empty differ: null installs no lock at all, while an empty string installs one
        // that answers with no objection.
        if (each.desk_lock != nullptr) {
            // Captured by value below, because the router calls the lock later, in `send`, when
            // this local is gone.
            const std::string why = each.desk_lock;
            case_router.set_desk_lock([why]() -> std::string {
                if (why == "throw") throw std::runtime_error("lease file unreadable");
                return why;
            });
        }
        // The book carries over between cases, so the check below compares sizes before and after.
        // The difference counts new tags: 1 for the live case, 0 for the others.
        const std::map<std::string, int> posts_before = book.posts_by_tag();
        SymbolState row = flat_row("SPY");
        if (each.in_flight) {
            row.working = true;
            row.pending_order_id = "L-earlier";
        }
        std::string message;
        case_router.send(row, limit("SPY", OrderSide::buy, 5, 50), 0, &message);

        EXPECT_EQ(message, each.message);
        EXPECT_EQ(book.posts_by_tag().size() - posts_before.size(), static_cast<std::size_t>(each.live_posts));
        // The in-flight row starts with an order id of its own, so an id alone does not show that
        // the paper broker took this order. The order must also be resting there; no quote has
        // been given, so it has nothing to fill against.
        const bool paper_took =
            !each.in_flight && !row.pending_order_id.empty() && paper.has_resting(row.pending_order_id);
        EXPECT_EQ(paper_took, each.paper_order);
        EXPECT_EQ(case_host.live_reads_outside_desk_lock(), 0)
            << "the live flag is read with the route, under the desk's lock";
        if (each.live_posts > 0) {
            EXPECT_FALSE(row.pending_order_id.empty());
            EXPECT_EQ(row.pending_status, "submitted");
        }
        // The caller's message and the row's reason are worded separately, and the reason names
        // the side that was not sent. The name is wrapped in a string because comparing two `const
        // char*` would compare addresses.
        if (std::string(each.name) == "desk lock") {
            ASSERT_FALSE(row.reasons.empty());
            EXPECT_EQ(row.reasons.front(), "Desk lock \u2014 held online; buy not sent");
        }
    }
}

// The request is for 10 and the position is 4, so 4 go out. Row and book agree on the 4, and an
// order for more would oversell the account. The request's note becomes the row's exit reason.
TEST_F(OrderRouterTest, AClosingOrderLargerThanThePositionGoesOutForTheSharesHeld) {
    go_live();
    book.hold("SPY", 4, 48);
    SymbolState row = long_row("SPY", 4, 48);
    OrderRequest sell = limit("SPY", OrderSide::sell, 10, 51);
    sell.note = "target";
    std::string message;
    router.send(row, sell, 0, &message);

    EXPECT_EQ(message, "");
    const std::vector<TradierBook::Listed> working = book.working_orders();
    ASSERT_EQ(working.size(), 1u);
    EXPECT_EQ(working.front().remaining, 4);
    EXPECT_EQ(working.front().side, "sell");
    EXPECT_EQ(row.last_exit_reason, "target");
    EXPECT_TRUE(book.oversales().empty());
}

TEST_F(OrderRouterTest, AResendAfterALostReplyCarriesTheSameClientIdAndPlacesOnce) {
    go_live();
    const OrderRequest buy = limit("SPY", OrderSide::buy, 5, 50);
    // The first request is lost before the book records it, so the router gets no reply and the
    // broker has no order. The row must keep the client id, since that is what ties the second
    // send to the first.
    book.script_places({TradierBook::PlaceFault::lose_before_booking});
    SymbolState row = flat_row("SPY");
    router.send(row, buy, 0, nullptr);
    const std::string client_id = row.pending_client_id;
    ASSERT_FALSE(client_id.empty());
    EXPECT_TRUE(row.pending_order_id.empty()) << "no reply, no order id";
    EXPECT_TRUE(book.posts_by_tag().empty()) << "nothing was booked";

    // Time moves between the sends, so an equal id afterwards comes from the row's pending id and
    // not from two ids made at the same instant.
    wall.advance(5'000);
    router.send(row, buy, 0, nullptr);
    // Comparing the whole map checks two things at once: the first id was the one booked, and no
    // second tag was booked beside it.
    EXPECT_EQ(book.posts_by_tag(), (std::map<std::string, int>{{client_id, 1}}));
    EXPECT_EQ(row.pending_client_id, client_id);
    EXPECT_EQ(row.pending_order_id, "7001");
    EXPECT_TRUE(book.reused_tags().empty());
    EXPECT_EQ(router.entries_last_7d(), 1) << "the entry counts once it is placed";
}

// The limit of 51 is above every price in the quote, so the buy need not rest. The planned limit
// and quantity start non-zero to show that they are cleared.
TEST_F(OrderRouterTest, APaperEntryTheQuoteReachesFillsAtOnceAndIsBookedThroughTheHost) {
    static_cast<void>(paper.update_quote("SPY", 49.9, 50.1, 50));
    SymbolState row = flat_row("SPY");
    row.planned_buy_limit = 51;
    row.planned_buy_qty = 5;
    router.send(row, limit("SPY", OrderSide::buy, 5, 51), 0, nullptr);

    ASSERT_EQ(host.booked().size(), 1u);
    EXPECT_EQ(host.booked().front(), row.pending_order_id);
    EXPECT_EQ(row.planned_buy_limit, 0);
    EXPECT_EQ(row.planned_buy_qty, 0);
    EXPECT_EQ(router.entries_last_7d(), 1);
    EXPECT_EQ(book.posts_by_tag().size(), 0u) << "a paper order never reaches the broker";
}

// The wall clock stands still throughout, so time alone cannot tell the 50 ids apart. The set
// drops duplicates, so one repeat would leave 49.
TEST_F(OrderRouterTest, ClientIdsNeverRepeatWithinOneMillisecond) {
    const OrderRequest buy = limit("SPY", OrderSide::buy, 5, 50);
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) ids.insert(router.new_client_id(false, buy));
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(router.new_client_id(true, buy).rfind("kvm-", 0), 0u) << "a manual order's id says so";
}

TEST_F(OrderRouterTest, BrokerPositionsAreReadOnceWhileTheCacheIsFresh) {
    book.hold("SPY", 3, 40);
    std::vector<Position> out;
    ASSERT_TRUE(router.positions(out, false));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(router.positions(out, false));
    EXPECT_EQ(positions_requests(), 1u);

    struct Step {
        const char* name;
        std::function<void()> before;
        bool force;
        std::size_t requests_after;
    };
    // The steps run in order and the counts are running totals, so moving a step changes the
    // numbers after it. Forcing, invalidating and ageing by 750 ms cost one request each, from 1
    // to 4; positions stored by hand count as fresh and cost none.
    const std::vector<Step> steps = {
        {"fresh", [] {}, false, 1},
        {"forced", [] {}, true, 2},
        {"invalidated", [this] { router.invalidate_positions(); }, false, 3},
        {"aged", [this] { steady.advance(750); }, false, 4},
        {"stored by the sync", [this] { router.store_positions({held("QQQ", 2, 30)}); }, false, 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        ASSERT_TRUE(router.positions(out, step.force));
        EXPECT_EQ(positions_requests(), step.requests_after);
    }
    // The broker holds SPY, so QQQ can only have come from the stored positions. A size of one
    // also shows that the output is replaced, not appended to, across calls.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().symbol, "QQQ");
}

// Storing SPY fills the cache without a request, so the single request counted at the end is the
// read that the send forced. The send here is a paper one, and it ages the cache all the same.
TEST_F(OrderRouterTest, ASendMakesTheCachedPositionsOld) {
    router.store_positions({held("SPY", 3, 40)});
    SymbolState row = flat_row("QQQ");
    router.send(row, limit("QQQ", OrderSide::buy, 1, 10), 0, nullptr);
    std::vector<Position> out;
    EXPECT_TRUE(router.positions(out, false));
    EXPECT_EQ(positions_requests(), 1u);
}

TEST_F(OrderRouterTest, AnUnreadablePositionsReplyLeavesTheRowAsItWasAndIsAskedAgain) {
    // Broken JSON, a body cut short, a server error, and valid JSON of the wrong shape. Any of
    // them taken for an empty account would flatten a row that still holds 4 shares.
    for (const testing::HttpReply& fault :
         {FakeTradier::malformed_json(), FakeTradier::cut_body(R"({"positions":{"position":[{"symbol":"SPY")"),
          FakeTradier::server_error(), testing::HttpReply::text(200, R"({"positions":{"position":"SPY"}})")}) {
        book.fail_next("positions", {fault});
        SymbolState row = long_row("SPY", 4, 48);
        EXPECT_FALSE(router.refresh_position(row, false));
        EXPECT_EQ(row.qty, 4);
        EXPECT_TRUE(row.holding);
    }
    book.hold("SPY", 6, 47);
    SymbolState row = long_row("SPY", 4, 48);
    EXPECT_TRUE(router.refresh_position(row, false)) << "a failed read is not cached";
    EXPECT_EQ(row.qty, 6);
}

// The broker's signed quantity is split into a positive count and a side: -3 becomes 3 shares on
// side 2. A ticker that is absent, or listed with zero shares, flattens the row.
TEST_F(OrderRouterTest, TheRowTakesThePositionTheBrokerHolds) {
    struct Case {
        const char* name;
        std::vector<Position> broker;
        std::int32_t qty;
        int side;
        bool holding;
    };
    const std::vector<Case> cases = {
        {"long", {held("SPY", 6, 47)}, 6, 1, true},
        {"the broker's ticker in another case", {held("spy", 6, 47)}, 6, 1, true},
        {"short", {held("SPY", -3, 47)}, 3, 2, true},
        {"zero shares", {held("SPY", 0, 47)}, 0, 0, false},
        {"absent", {held("QQQ", 5, 30)}, 0, 0, false},
        {"empty", {}, 0, 0, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        host.answer_positions(each.broker);
        // The row starts long with an exit window running, so a flat result proves the old values
        // were cleared and not merely left at their defaults.
        SymbolState row = long_row("SPY", 4, 48);
        row.exit_protect_since_ms = wall.now_ms();
        // Forced, so the positions cached by the previous case cannot answer for this one.
        ASSERT_TRUE(router.refresh_position(row, true));
        EXPECT_EQ(row.qty, each.qty);
        EXPECT_EQ(row.side, each.side);
        EXPECT_EQ(row.holding, each.holding);
        EXPECT_EQ(row.exit_protect_since_ms > 0, each.holding) << "a flat row has no exit window";
    }
}

// Without an adapter `route` answers paper even on the live route, whereas `send` refuses when the
// live flag is set. The last step leaves the adapter connected and shows that the route flag alone
// turns it back to paper.
TEST_F(OrderRouterTest, TheRouteIsTheLiveAdapterOnlyWhileTheRouteIsLiveAndConnected) {
    EXPECT_EQ(router.route()->name(), "paper");
    router.set_route(true);
    EXPECT_TRUE(router.live_route());
    EXPECT_EQ(router.route()->name(), "paper") << "no adapter yet";
    router.replace_live_adapter(make_tradier_broker(&client));
    EXPECT_EQ(router.route()->name(), "tradier");
    router.set_route(false);
    EXPECT_EQ(router.route()->name(), "paper");
}

TEST_F(OrderRouterTest, OnlyTheWorkingOrdersOfTheGivenTickersAreCancelled) {
    go_live();
    book.hold("QQQ", 2, 30);
    // The book numbers orders from 7001 in the order they are placed, so the IWM buy, sent third,
    // is 7003. Reordering this list would make the fill below hit another order.
    for (const OrderRequest& request : {limit("SPY", OrderSide::buy, 1, 50), limit("QQQ", OrderSide::sell, 2, 31),
                                        limit("IWM", OrderSide::buy, 1, 20)}) {
        SymbolState row = flat_row(request.symbol);
        router.send(row, request, 0, nullptr);
        ASSERT_FALSE(row.pending_order_id.empty()) << request.symbol;
    }
    ASSERT_TRUE(book.fill("7003", 1)) << "a filled order is not working";

    router.cancel_working_orders({"SPY", "QQQ"});
    std::vector<std::string> left;
    for (const TradierBook::Listed& order : book.working_orders()) left.push_back(order.id);
    EXPECT_EQ(left, std::vector<std::string>{}) << "IWM filled; SPY and QQQ cancelled";

    // A new IWM order is needed because the first one filled; this one is still working and must
    // outlast a cancel that names SPY alone.
    SymbolState again = flat_row("IWM");
    router.send(again, limit("IWM", OrderSide::buy, 1, 20), 0, nullptr);
    router.cancel_working_orders({"SPY"});
    ASSERT_EQ(book.working_orders().size(), 1u) << "IWM is not among the tickers";
}

// Entries 6, 1 and 0 days old count at first, giving 3. Two days later they are 8, 3 and 2 days
// old, so the oldest drops out and 2 remain.
TEST_F(OrderRouterTest, EntriesOfTheLastSevenDaysAreCounted) {
    constexpr std::int64_t kDayMs = 86'400'000;
    const std::int64_t now = wall.now_ms();
    for (const std::int64_t at : {now - 40 * kDayMs, now - 8 * kDayMs, now - 6 * kDayMs, now - kDayMs, now}) {
        router.note_entry_time(at);
    }
    EXPECT_EQ(router.entries_last_7d(), 3);
    wall.advance(2 * kDayMs);
    EXPECT_EQ(router.entries_last_7d(), 2);
}

TEST_F(OrderRouterTest, AnOrderTheBrokerHoldsUnderItsTagIsFollowedNotPlacedAgain) {
    go_live();
    SymbolState first = flat_row("SPY");
    const OrderRequest buy = limit("SPY", OrderSide::buy, 5, 50);
    router.send(first, buy, 0, nullptr);
    ASSERT_EQ(first.pending_order_id, "7001");

    // Stands for a row that has lost track of its order: it is flat and has no pending id, and the
    // request's tag is the link to the order the broker already holds.
    OrderRequest tagged = buy;
    tagged.tag = first.pending_client_id;
    SymbolState row = flat_row("SPY");
    EXPECT_TRUE(router.adopt_broker_order(row, tagged));
    EXPECT_EQ(row.pending_order_id, "7001");
    EXPECT_EQ(book.posts_by_tag()[first.pending_client_id], 1);

    // A new tag and a quantity of 7 instead of 5, so neither matches the working order. The row
    // must then stay without an order id and not take over someone else's order.
    OrderRequest unknown = buy;
    unknown.tag = router.new_client_id(false, buy);
    unknown.quantity = 7;
    SymbolState none = flat_row("SPY");
    EXPECT_FALSE(router.adopt_broker_order(none, unknown));
    EXPECT_TRUE(none.pending_order_id.empty());
}

}  // namespace
}  // namespace kestrune
