/*
 * Drives GtcProtection against a recording broker and checks which orders it places, changes and
 * cancels, in what order, and what the row remembers afterwards. ProtectionDesk holds the row, the
 * settings and the broker's prepared answers; a test sets the ids the row believes are resting,
 * calls maintain with a tape price and compares the recorded calls. Each call builds a new
 * GtcProtection, so what must last between passes lives in the row and on the route. One rule runs
 * through the tests: an order that would sell the same shares again goes out only after the old
 * one is known to be cancelled.
 */
#include "orders/gtc_protection.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orders/recording_broker.h"

namespace kestrune {
namespace {

using testing::RecordingBroker;
using Calls = std::vector<std::string>;

constexpr std::int64_t kNow = 1'750'000'000'000;

// A long row with a stop and a target, on a fresh route.
struct ProtectionDesk {
    // The defaults describe a healthy desk: ten shares at a cost of 10, the stop below and the
    // target above the usual tape of 10.20, armed and with the market open. The scale-out fraction
    // is left as the context sets it, which splits the ten shares into 7 for the stop and 3 for
    // the target in the tests below.
    ProtectionDesk() {
        row.symbol = "AAPL";
        row.set_position(10, 10);
        row.stop_price = 9.50;
        row.target_price = 11.00;
        context.armed = true;
        context.market_open = true;
        context.now_ms = kNow;
    }

    // The port is built anew each time, so a test may change the context, the route or the flags
    // between two calls. The callbacks hold a pointer to this desk, so it must stay in place and
    // outlive the object returned.
    GtcProtection protection() {
        ProtectionBroker port;
        port.route = route;
        port.orders = [this] {
            ++order_reads;
            return Result<std::vector<BrokerOrder>>::success(open_orders);
        };
        // Only ids listed in statuses have a known state; the rest are answered with not_found. A
        // test that needs a cancel to have lost against a fill lists the id as filled.
        port.order = [this](const std::string& id) {
            if (auto found = statuses.find(id); found != statuses.end()) {
                BrokerOrder order;
                order.id = id;
                order.status = found->second;
                return Result<BrokerOrder>::success(order);
            }
            return Result<BrokerOrder>::failure("no such order", ErrorCode::not_found);
        };
        port.linked_stop = [](const std::string& limit_id) { return limit_id + "-leg"; };
        // An exit goes into sent and not to the route, so it never shows up in calls. The row is
        // marked as working under X1, as it would be once an order is out.
        port.send_order = [this](SymbolState& target, const OrderRequest& request) {
            sent.push_back(request);
            target.working = true;
            target.pending_order_id = "X1";
        };
        // Without live_tags these three callbacks stay unset and protective orders go out without
        // a client id or a stored row. With it, the lookup by client id finds nothing at the
        // broker.
        if (live_tags) {
            port.client_id = [](const OrderRequest&) { return std::string("kv-AAPL-sell-7-950-1"); };
            port.find = [](const std::string&, const std::string&) {
                return ClientIdLookup{ClientIdVerdict::absent, {}, {}};
            };
            port.store_row = [this](const SymbolState&) {
                return store_fails ? Status::failure("State store: save failed: database or disk is full")
                                   : Status::success();
            };
        }
        return GtcProtection(port, context);
    }

    void maintain(double tape) { protection().maintain(row, tape); }
    Calls& calls() { return route->calls; }

    std::shared_ptr<RecordingBroker> route = std::make_shared<RecordingBroker>();
    SymbolState row;
    ProtectionContext context;
    std::vector<BrokerOrder> open_orders;
    std::map<std::string, std::string> statuses;
    std::vector<OrderRequest> sent;
    int order_reads = 0;
    bool live_tags = false;    // client ids, their lookup and the row's store, as live
    bool store_fails = false;  // the row cannot be stored
};

// The symbol and the open status match the desk's row, so the id, side, price and share count are
// what a test varies to decide whether the stop is taken for the row's own.
BrokerOrder working_stop(std::string id, double stop, std::int64_t qty, OrderSide side = OrderSide::sell) {
    BrokerOrder order;
    order.id = std::move(id);
    order.symbol = "AAPL";
    order.side = side;
    order.status = "open";
    order.type = "stop";
    order.quantity = qty;
    order.stop_price = stop;
    return order;
}

bool has_reason(const SymbolState& row, const std::string& text) {
    for (const std::string& reason : row.reasons) {
        if (reason.find(text) != std::string::npos) return true;
    }
    return false;
}

// A protective order whose row could not be stored first is not sent: a kill
// once the broker took it would leave an order the row knows nothing of.
TEST(GtcProtection, AStopWhoseRowCannotBeStoredFirstIsNotSent) {
    for (const bool fails : {true, false}) {
        ProtectionDesk desk;
        desk.live_tags = true;
        desk.store_fails = fails;
        // With no target price the stop is the only order in question, so one recorded call or
        // none settles the case.
        desk.row.target_price = 0;
        desk.maintain(10.20);
        EXPECT_EQ(desk.calls().empty(), fails);
        // The client id is blank after both outcomes: it does not stay on the row once the order
        // is placed, nor once the store has failed.
        EXPECT_TRUE(desk.row.protective_client_id.empty());
        EXPECT_EQ(desk.row.resting_stop_id.empty(), fails);
    }
}

TEST(GtcProtection, TheStopCoversAllButTheTargetSharesAndTheTargetRestsAsAnOcoOrAPlainLimit) {
    struct Case {
        std::int32_t qty;
        double fraction;
        bool alpaca;
        Calls calls;
    };
    // A third of ten is 10 x 0.34 = 3.4, cut to 3, which leaves 7 for the stop. Two shares give no
    // target and the stop takes both, while 3 x 0.1 = 0.3 is raised to one share. The two numbers
    // before gtc are limit and stop price: an OCO order carries both, the plain limit used with
    // Alpaca only the first.
    const std::vector<Case> cases = {
        {10, 0.34, false,
         {"place equity stop sell 7 0.00/9.50 gtc", "place oco limit sell 3 11.00/9.50 gtc"}},
        {2, 0.34, false, {"place equity stop sell 2 0.00/9.50 gtc"}},
        {3, 0.1, false, {"place equity stop sell 2 0.00/9.50 gtc", "place oco limit sell 1 11.00/9.50 gtc"}},
        {10, 0.34, true, {"place equity stop sell 7 0.00/9.50 gtc", "place equity limit sell 3 11.00/0.00 gtc"}},
    };
    for (const Case& c : cases) {
        ProtectionDesk desk;
        desk.row.set_position(c.qty, 10);
        desk.context.scale_out_frac = c.fraction;
        desk.context.alpaca = c.alpaca;
        desk.maintain(10.20);
        EXPECT_EQ(desk.calls(), c.calls) << c.qty << " " << c.fraction;
        // One call means no target, so the stop covers the whole lot. Two calls mean the target
        // took 1 of 3 or 3 of 10 shares and the stop has the other 2 or 7.
        EXPECT_EQ(desk.row.resting_stop_qty, c.calls.size() == 2 ? c.qty - (c.qty == 3 ? 1 : 3) : c.qty);
    }
}

// The entry is one hour before kNow and on the same Eastern date. No shares are set aside for a
// target then, so the stop covers all ten instead of 7.
TEST(GtcProtection, NoTargetOnTheEntryDayWithDayTradeProtection) {
    ProtectionDesk desk;
    desk.context.pdt_protection = true;
    desk.row.entry_ts_ms = kNow - 3'600'000;
    desk.maintain(10.20);
    EXPECT_EQ(desk.calls(), Calls{"place equity stop sell 10 0.00/9.50 gtc"});
}

// A broker that books a changed order under a new id (as Alpaca replaces
// one) ends the old id: the slot follows the id the change returned.
TEST(GtcProtection, AStopTrailsByTwoCentsAndNeverBack) {
    struct Case {
        double stop;
        Calls calls;
        double resting_after;
        const char* replaced_by;  // "" when the change keeps the id
        const char* standing;
    };
    // The resting stop is at 9.50 for a long row. One cent up is too little to bother the broker,
    // 9.52 is the smallest move sent, and 9.40 would loosen the protection and is ignored.
    const std::vector<Case> cases = {
        {9.51, {}, 9.50, "", "S1"},
        {9.52, {"modify_stop S1 9.52"}, 9.52, "", "S1"},
        {9.40, {}, 9.50, "", "S1"},
        {9.60, {"modify_stop S1 9.60"}, 9.60, "S1-R", "S1-R"},
    };
    for (const Case& c : cases) {
        ProtectionDesk desk;
        // A row that has scaled out has no target, so ten shares is already the right size and the
        // price is the only thing left to change. Without this the stop would also be resized to
        // 7.
        desk.row.scaled_out = true;
        desk.row.resting_stop_id = "S1";
        desk.row.resting_stop_price = 9.50;
        desk.row.resting_stop_qty = 10;
        if (*c.replaced_by != '\0') desk.route->replaced_by["S1"] = c.replaced_by;
        desk.row.stop_price = c.stop;
        desk.maintain(10.20);
        EXPECT_EQ(desk.calls(), c.calls) << c.stop;
        EXPECT_DOUBLE_EQ(desk.row.resting_stop_price, c.resting_after) << c.stop;
        EXPECT_EQ(desk.row.resting_stop_id, c.standing) << c.stop;
        EXPECT_EQ(desk.row.resting_stop_qty, 10) << c.stop;
    }
}

// The old stop and its replacement would together sell more than the lot:
// the old one is cancelled first.
TEST(GtcProtection, AFailedTrailReplacesTheStopOnceTheOldOneIsCancelled) {
    ProtectionDesk desk;
    desk.row.scaled_out = true;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_price = 9.50;
    desk.row.resting_stop_qty = 10;
    // S1 is entered as live so that the final check on the route can tell a real cancel from an id
    // that was merely forgotten by the row.
    desk.route->live.insert("S1");
    desk.route->modify_fails = true;
    desk.row.stop_price = 9.60;
    desk.maintain(10.20);
    EXPECT_EQ(desk.calls(), (Calls{"modify_stop S1 9.60", "cancel S1", "place equity stop sell 10 0.00/9.60 gtc"}));
    EXPECT_EQ(desk.row.resting_stop_id, "N1");
    EXPECT_EQ(desk.route->live, (std::set<std::string>{"N1"}));
}

TEST(GtcProtection, AStopThroughTheTapeSendsTheExitOnlyAfterEveryCancelIsConfirmed) {
    ProtectionDesk desk;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_price = 9.50;
    desk.row.resting_stop_qty = 7;
    desk.row.resting_target_id = "T1";
    desk.row.resting_target_price = 11;
    desk.row.resting_target_qty = 3;
    desk.row.resting_oco_stop_id = "O1";
    desk.row.resting_oco_stop_price = 9.50;
    desk.row.resting_oco_stop_qty = 3;
    // The tape is half a cent above the stop and this already counts as through, so the test needs
    // no price at or below 9.50.
    desk.maintain(9.505);
    // The main stop is cancelled last, so the lot keeps it while the target and its leg are being
    // taken down. The exit that follows is for all ten shares, the 7 and the 3 together.
    EXPECT_EQ(desk.calls(), (Calls{"cancel T1", "cancel O1", "cancel S1"}));
    ASSERT_EQ(desk.sent.size(), 1U);
    EXPECT_EQ(desk.sent[0].type, "market");
    EXPECT_EQ(desk.sent[0].side, OrderSide::sell);
    EXPECT_EQ(desk.sent[0].quantity, 10);
    EXPECT_EQ(desk.sent[0].note, "emergency exit - stop is through the tape");
    EXPECT_TRUE(desk.row.resting_stop_id.empty());
}

TEST(GtcProtection, OnlyAStopThroughTheTapeSendsTheEmergencyExitAMissingOneSendsNothing) {
    struct Case {
        bool short_position;
        double stop;  // the tape is 10.20
        bool entry_working;
        Calls calls;
        bool exit_sent;
    };
    const double nan = std::nan("");
    // For a long row the stop is through when it is at or above the tape of 10.20, for a short row
    // when it is below, as 10.00 is. Zero, negative and NaN prices mean there is no stop: nothing
    // is sent and a working entry is left alone. When an exit is due, the working entry E1 is
    // cancelled first, or it could add shares behind the exit.
    const std::vector<Case> cases = {
        {false, 9.50, false, {"place equity stop sell 10 0.00/9.50 gtc"}, false},
        {false, 10.50, false, {}, true},
        {false, 10.20, true, {"cancel E1"}, true},
        {false, 0, false, {}, false},
        {false, -1, false, {}, false},
        {false, nan, false, {}, false},
        {false, 0, true, {}, false},
        {true, 10.60, false, {"place equity stop buy_to_cover 10 0.00/10.60 gtc"}, false},
        {true, 10.00, false, {}, true},
        {true, 0, false, {}, false},
        {true, nan, true, {}, false},
    };
    for (const Case& c : cases) {
        ProtectionDesk desk;
        // A short position is held as a negative count, yet the orders it leads to carry the
        // positive quantity 10 and the side buy_to_cover.
        desk.row.set_position(c.short_position ? -10 : 10, 10);
        desk.row.stop_price = c.stop;
        desk.row.target_price = 0;
        desk.row.scaled_out = true;
        if (c.entry_working) {
            desk.row.working = true;
            desk.row.pending_order_id = "E1";
            desk.row.pending_side = c.short_position ? OrderSide::sell_short : OrderSide::buy;
        }
        desk.maintain(10.20);
        const std::string label = (c.short_position ? "short " : "long ") + std::to_string(c.stop);
        EXPECT_EQ(desk.calls(), c.calls) << label;
        ASSERT_EQ(desk.sent.size(), c.exit_sent ? 1U : 0U) << label;
        if (c.exit_sent) {
            EXPECT_EQ(desk.sent[0].type, "market") << label;
            EXPECT_EQ(desk.sent[0].side, c.short_position ? OrderSide::buy_to_cover : OrderSide::sell) << label;
            EXPECT_EQ(desk.sent[0].quantity, 10) << label;
        } else {
            // With no exit the pending id must be untouched; a sent exit would have overwritten it
            // with X1.
            EXPECT_EQ(desk.row.pending_order_id, c.entry_working ? "E1" : "") << label;
        }
        // A missing stop is no stop through the tape.
        if (!(c.stop > 0)) {
            EXPECT_FALSE(has_reason(desk.row, "Stop is through the tape")) << label;
        }
    }
}

TEST(GtcProtection, AnEmergencyExitWaitsWhileAnyProtectiveCancelFails) {
    ProtectionDesk desk;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_qty = 7;
    desk.row.resting_stop_price = 9.50;
    desk.row.resting_target_id = "T1";
    desk.row.resting_target_qty = 3;
    // One failure is queued, so the first cancel of S1 fails and the second goes through. Had the
    // exit been sent beside the live stop, 10 + 7 = 17 shares could be sold out of a lot of ten.
    desk.route->cancel_failures["S1"] = 1;
    desk.maintain(9.505);
    EXPECT_TRUE(desk.sent.empty());
    EXPECT_EQ(desk.row.resting_stop_id, "S1");
    EXPECT_TRUE(desk.row.resting_target_id.empty());
    // The next call, with the stop cancel going through, sends it.
    desk.maintain(9.505);
    EXPECT_EQ(desk.sent.size(), 1U);
}

TEST(GtcProtection, ACancelThatRacedAFillKeepsTheIdAndHoldsTheExit) {
    ProtectionDesk desk;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_qty = 10;
    desk.row.resting_stop_price = 9.50;
    // The broker reports the stop as filled although no cancel failure is queued. The ten shares
    // are then already sold, and a market exit would sell ten more; the kept id still names the
    // order that made the sale.
    desk.statuses["S1"] = "filled";
    desk.maintain(9.505);
    EXPECT_EQ(desk.row.resting_stop_id, "S1");
    EXPECT_TRUE(desk.sent.empty());
}

TEST(GtcProtection, NoTapePriceLeavesEverythingAsItIs) {
    // NaN needs its own case because it compares false with everything and would slip past a plain
    // test for zero or less.
    for (const double tape : {0.0, -1.0, std::nan("")}) {
        ProtectionDesk desk;
        desk.row.resting_stop_id = "S1";
        desk.row.resting_stop_price = 9.50;
        desk.row.resting_stop_qty = 10;
        desk.maintain(tape);
        EXPECT_TRUE(desk.calls().empty()) << tape;
        EXPECT_TRUE(desk.sent.empty()) << tape;
        EXPECT_EQ(desk.row.resting_stop_id, "S1");
    }
}

// A lot with no stop resting and no believable tape price still gets its
// stop, checked against the last believable mark or else the cost; a stop
// through that price is neither placed nor answered with a market exit.
TEST(GtcProtection, NoTapePriceStillLeavesALotWithoutAStopItsStop) {
    struct Case {
        const char* what;
        double last_price;
        double stop_price;
        const char* placed;  // null: nothing is placed
    };
    // The desk's cost is 10, so with no mark a stop at 9.50 is still below the price it is checked
    // against; with a mark of 9.40 it is not. The placed stop takes all ten shares although the
    // row has a target price: without a tape price no target is placed and no shares are held back
    // for it.
    const Case cases[] = {
        {"the last mark", 10.40, 9.50, "place equity stop sell 10 0.00/9.50 gtc"},
        {"the cost, with no mark", 0, 9.50, "place equity stop sell 10 0.00/9.50 gtc"},
        {"a stop through the last mark", 9.40, 9.50, nullptr},
    };
    for (const Case& c : cases) {
        for (const double tape : {0.0, std::nan("")}) {
            SCOPED_TRACE(c.what);
            ProtectionDesk desk;
            desk.row.last_price = c.last_price;
            desk.row.stop_price = c.stop_price;
            desk.maintain(tape);
            if (c.placed == nullptr) {
                EXPECT_TRUE(desk.calls().empty());
                EXPECT_TRUE(desk.row.resting_stop_id.empty());
            } else {
                ASSERT_EQ(desk.calls(), Calls{c.placed});
                EXPECT_EQ(desk.row.resting_stop_id, "N1");
                EXPECT_EQ(desk.row.resting_stop_qty, 10);
            }
            EXPECT_TRUE(desk.sent.empty()) << "a market exit on no price";
        }
    }
}

TEST(GtcProtection, ADisarmedDeskOrAClosedMarketSendsNoEmergencyExit) {
    // The market is closed in both passes, so being armed is not enough by itself. The disarmed
    // desk with an open market is the second part of the test, where no stop is resting.
    for (const bool armed : {false, true}) {
        ProtectionDesk desk;
        desk.context.armed = armed;
        desk.context.market_open = false;
        desk.row.resting_stop_id = "S1";
        desk.row.resting_stop_price = 9.50;
        desk.row.resting_stop_qty = 10;
        desk.maintain(9.505);
        EXPECT_TRUE(desk.sent.empty());
        EXPECT_EQ(desk.row.resting_stop_id, "S1") << "a protective stop is never pulled without an exit";
    }
    // With nothing resting and the stop at the tape, a new stop would trigger almost at once,
    // which amounts to the market exit a disarmed desk may not send. The row gets a reason instead
    // of an order.
    ProtectionDesk empty_slot;
    empty_slot.context.armed = false;
    empty_slot.maintain(9.505);
    EXPECT_TRUE(empty_slot.calls().empty());
    EXPECT_TRUE(has_reason(empty_slot.row, "Stop is through the tape \u2014 not replacing it with a penny stop"));
}

TEST(GtcProtection, WithAlpacaTheTargetWaitsUntilTheStopCoversOnlyTheRunner) {
    ProtectionDesk desk;
    desk.context.alpaca = true;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_price = 9.50;
    desk.row.resting_stop_qty = 10;
    desk.route->live.insert("S1");
    // The resize waits on the old stop's cancel, which fails the first
    // time, and its placing then fails once: the target waits throughout.
    desk.route->place_results.push_back(Result<std::string>::failure("insufficient qty available", ErrorCode::failed));
    // Pass one stops at the failed cancel and S1 stays. Pass two cancels it, but the queued
    // failure meets the new stop. Pass three places the stop for 7 and then the target for 3. Were
    // the target sent while the stop still covered ten, 13 shares would be committed out of ten.
    desk.route->cancel_failures["S1"] = 1;
    desk.maintain(10.20);
    EXPECT_TRUE(has_reason(desk.row, "Profit target waits until the stop covers only the runner"));
    EXPECT_EQ(desk.row.resting_target_id, "");
    desk.maintain(10.20);
    EXPECT_EQ(desk.row.resting_target_id, "");
    desk.maintain(10.20);
    EXPECT_EQ(desk.row.resting_stop_qty, 7);
    EXPECT_EQ(desk.row.resting_target_qty, 3);
    EXPECT_EQ(desk.route->live.size(), 2U);
}

TEST(GtcProtection, AWorkingStopFoundAtTheBrokerIsAdoptedAndReplacedNeverLeftBeside) {
    ProtectionDesk desk;
    desk.row.target_price = 0;
    desk.row.resting_target_id = "T1";
    desk.row.resting_oco_stop_id = "O1";
    // T1 and O1 are listed as stops too, but the row already knows them as its target and leg, so
    // they are passed over. W7 is unknown to the row and is taken as its stop; being at 9.40 and
    // not 9.50, it is then cancelled and replaced.
    desk.open_orders = {working_stop("T1", 9.50, 10), working_stop("O1", 9.50, 10), working_stop("W7", 9.40, 10)};
    desk.route->live = {"W7"};
    desk.protection().place_stop(desk.row, resting_stop_slot(desk.row), 10, 9.50, 10.20);
    EXPECT_EQ(desk.calls(), (Calls{"cancel W7", "place equity stop sell 10 0.00/9.50 gtc"}));
    EXPECT_EQ(desk.row.resting_stop_id, "N1");
    EXPECT_EQ(desk.route->live, (std::set<std::string>{"N1"}));
}

TEST(GtcProtection, StopAdoptionNeverTakesTheRowsOwnOcoLeg) {
    ProtectionDesk desk;
    desk.row.resting_target_id = "T1";
    desk.row.resting_oco_stop_id = "O1";
    const std::vector<BrokerOrder> orders = {working_stop("T1", 9.50, 3), working_stop("O1", 9.50, 3)};
    EXPECT_EQ(find_adoptable_stop(desk.row, orders), nullptr);
    // A stale id is an order the row is still trying to cancel. Adopting it would make the row
    // rely on a stop that is about to go away.
    desk.row.stale_protective_ids = "W1";
    EXPECT_EQ(find_adoptable_stop(desk.row, {working_stop("W1", 9.50, 3)}), nullptr);
    // B1 covers a short position and cannot protect this long row, so the search goes on to A2
    // although B1 stands first.
    const std::vector<BrokerOrder> others = {working_stop("B1", 9.5, 3, OrderSide::buy_to_cover),
                                             working_stop("A2", 9.5, 3)};
    ASSERT_NE(find_adoptable_stop(desk.row, others), nullptr);
    EXPECT_EQ(find_adoptable_stop(desk.row, others)->id, "A2");
}

// A replacement that with the old stop would sell more than the lot never
// goes out beside it: while the old one will not cancel, it stays the row's.
TEST(GtcProtection, AReplacementWaitsWhileTheOldStopWillNotCancel) {
    ProtectionDesk desk;
    desk.row.scaled_out = true;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_price = 9.50;
    // The old stop covers five shares and the row now needs ten. Side by side they could sell 15,
    // so five shares stay covered until the cancel goes through.
    desk.row.resting_stop_qty = 5;
    desk.route->live = {"S1"};
    desk.route->cancel_failures["S1"] = 1;
    desk.maintain(10.20);
    EXPECT_EQ(desk.calls(), (Calls{"cancel S1"}));
    EXPECT_EQ(desk.row.resting_stop_id, "S1");
    EXPECT_EQ(desk.row.resting_stop_qty, 5);
    EXPECT_EQ(desk.route->live, (std::set<std::string>{"S1"}));
}

TEST(GtcProtection, AReplacementWhoseCancelFailsTwiceThenSucceedsEndsWithExactlyOneStop) {
    ProtectionDesk desk;
    desk.row.scaled_out = true;
    desk.row.resting_stop_id = "S1";
    desk.row.resting_stop_price = 9.50;
    desk.row.resting_stop_qty = 5;
    desk.route->live = {"S1"};
    // The count is used up by the two passes of the loop, one cancel each, so the third pass is
    // the first that can place anything.
    desk.route->cancel_failures["S1"] = 2;
    for (int failure = 0; failure < 2; ++failure) {
        desk.maintain(10.20);
        // Never two: the old stop keeps the slot while its cancel fails.
        EXPECT_EQ(desk.row.resting_stop_id, "S1");
        EXPECT_EQ(desk.row.stale_protective_ids, "");
        EXPECT_EQ(desk.route->live, (std::set<std::string>{"S1"}));
    }
    desk.maintain(10.20);
    EXPECT_EQ(desk.row.resting_stop_id, "N1");
    EXPECT_EQ(desk.row.stale_protective_ids, "");
    EXPECT_EQ(desk.route->live, (std::set<std::string>{"N1"}));
    int placed = 0;
    // rfind with start 0 matches only at the beginning of the text, so cancel and modify calls are
    // not counted. One placing in three passes shows that no replacement went out while a cancel
    // failed.
    for (const std::string& call : desk.calls()) placed += call.rfind("place", 0) == 0 ? 1 : 0;
    EXPECT_EQ(placed, 1);
}

TEST(GtcProtection, AStaleIdAlreadyOverAtTheBrokerIsForgotten) {
    ProtectionDesk desk;
    desk.row.set_position(0, 0);
    desk.row.stale_protective_ids = "S1,S2";
    // Five failures are more than the test uses up, so neither cancel succeeds and the broker's
    // status decides: S1 is canceled and dropped, S2 is open and stays. The call returns false
    // while an id is left.
    desk.route->cancel_failures["S1"] = 5;
    desk.route->cancel_failures["S2"] = 5;
    desk.statuses["S1"] = "canceled";
    desk.statuses["S2"] = "open";
    EXPECT_FALSE(desk.protection().cancel_stale(desk.row));
    EXPECT_EQ(desk.row.stale_protective_ids, "S2");
}

TEST(GtcProtection, ALiveStaleIdThatFilledStaysUntilTheSyncBooksItsSale) {
    for (const bool paper : {false, true}) {
        SCOPED_TRACE(paper ? "paper" : "live");
        ProtectionDesk desk;
        desk.context.paper = paper;
        desk.row.stale_protective_ids = "S1,S2";
        desk.route->cancel_failures["S1"] = 5;
        desk.route->cancel_failures["S2"] = 5;
        // S2 is over without a sale and is dropped in both modes, so the result turns on the
        // filled S1 alone.
        desk.statuses["S1"] = "filled";
        desk.statuses["S2"] = "canceled";
        // Paper books its fills from the paper book; a live sale is booked
        // by the sync from the order's record, so the id must outlive the
        // cancel.
        EXPECT_EQ(desk.protection().cancel_stale(desk.row), paper);
        EXPECT_EQ(desk.row.stale_protective_ids, paper ? "" : "S1");
    }
}

TEST(GtcProtection, AFlatRowLosesAllThreeOrdersTargetFirst) {
    ProtectionDesk desk;
    desk.row.set_position(0, 0);
    desk.row.resting_stop_id = "S1";
    desk.row.resting_target_id = "T1";
    desk.row.resting_oco_stop_id = "O1";
    desk.maintain(10.20);
    // A flat row holds no shares for these orders to sell, and one that filled now would open a
    // position the other way. The order is the same as before an emergency exit, with the main
    // stop last.
    EXPECT_EQ(desk.calls(), (Calls{"cancel T1", "cancel O1", "cancel S1"}));
    EXPECT_TRUE(desk.row.resting_target_id.empty() && desk.row.resting_oco_stop_id.empty() &&
                desk.row.resting_stop_id.empty());
}

TEST(GtcProtection, APaperRowUsesThePaperPairAndNeverReadsTheBrokersOrders) {
    ProtectionDesk desk;
    desk.context.paper = true;
    // If the open orders were read, W7 would be adopted and a cancel sent for it; a paper row must
    // not touch a real order.
    desk.open_orders = {working_stop("W7", 9.40, 10)};
    desk.maintain(10.20);
    EXPECT_EQ(desk.order_reads, 0);
    EXPECT_EQ(desk.row.resting_stop_id, "N1");
    EXPECT_EQ(desk.row.resting_target_id, "N2");
    // The leg's id is not returned by the placing but asked for through linked_stop, which in this
    // desk adds -leg to the id of the target order N2.
    EXPECT_EQ(desk.row.resting_oco_stop_id, "N2-leg");
    EXPECT_EQ(desk.row.resting_oco_stop_qty, 3);
}

TEST(GtcProtection, OcoLegsAreLearnedWithinFiveCents) {
    struct Case {
        double leg_stop;
        bool learned;
    };
    // The stop looked for is 9.50: a leg at 9.54 is four cents off and is taken, one at 9.56 is
    // six cents off and is not. The target T9 is learned in both cases, so a missing leg does not
    // hold it back.
    for (const Case& c : {Case{9.54, true}, Case{9.56, false}}) {
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 10);
        // S1 matches the wanted price and share count better than L2 does. As the row's own main
        // stop it must be passed over, or one order would fill both slots.
        row.resting_stop_id = "S1";
        BrokerOrder target;
        target.id = "T9";
        target.symbol = "AAPL";
        target.side = OrderSide::sell;
        target.status = "open";
        target.type = "limit";
        target.quantity = 3;
        target.price = 11.00;
        const std::vector<BrokerOrder> orders = {working_stop("S1", 9.50, 3), target,
                                                 working_stop("L2", c.leg_stop, 3)};
        learn_oco_legs(row, orders, 3, 11.00, 9.50);
        EXPECT_EQ(row.resting_target_id, "T9");
        EXPECT_EQ(row.resting_oco_stop_id, c.learned ? "L2" : "") << c.leg_stop;
    }
}

TEST(GtcProtection, TheOcoLegMovesWithTheStopWhileTheTargetStays) {
    // The leg follows the id its change returned, whether kept or new.
    for (const std::string standing : {"O1", "O1-R"}) {
        ProtectionDesk desk;
        desk.row.resting_stop_id = "S1";
        // The main stop already rests at the new price, so the leg is the only order behind and a
        // single change is expected. Changing the leg in place spares the target, which would
        // otherwise have to be cancelled and placed again with its pair.
        desk.row.resting_stop_price = 9.60;
        desk.row.resting_stop_qty = 7;
        desk.row.resting_target_id = "T1";
        desk.row.resting_target_price = 11.00;
        desk.row.resting_target_qty = 3;
        desk.row.resting_oco_stop_id = "O1";
        desk.row.resting_oco_stop_price = 9.50;
        desk.row.resting_oco_stop_qty = 3;
        if (standing != "O1") desk.route->replaced_by["O1"] = standing;
        desk.row.stop_price = 9.60;
        desk.maintain(10.20);
        EXPECT_EQ(desk.calls(), Calls{"modify_stop O1 9.60"});
        EXPECT_DOUBLE_EQ(desk.row.resting_oco_stop_price, 9.60);
        EXPECT_EQ(desk.row.resting_oco_stop_id, standing);
        EXPECT_EQ(desk.row.resting_oco_stop_qty, 3);
        EXPECT_EQ(desk.row.resting_target_id, "T1");
    }
}

TEST(GtcProtection, TargetSharesFollowTheBookAndTheRow) {
    struct Case {
        std::int32_t qty;
        double fraction;
        bool scaled_out;
        const char* rule;
        bool ratchet;
        std::int32_t shares;
    };
    // The first four rows follow the fraction: 3.4 gives 3, two shares give none, 0.3 gives 1 and
    // 4 x 0.8 = 3.2 gives 3, which leaves one share running. In the last three the size and
    // fraction are those of the first row, so the 0 comes from having scaled out, from an exit
    // rule on the row or from the ratchet setting.
    const Case cases[] = {
        {10, 0.34, false, "", false, 3},  {2, 0.34, false, "", false, 0},
        {3, 0.1, false, "", false, 1},    {4, 0.8, false, "", false, 3},
        {10, 0.34, true, "", false, 0},   {10, 0.34, false, "donchian_20", false, 0},
        {10, 0.34, false, "", true, 0},
    };
    for (const Case& c : cases) {
        SymbolState row;
        row.set_position(c.qty, 10);
        row.scaled_out = c.scaled_out;
        row.exit_rule = c.rule;
        ProtectionContext context;
        context.scale_out_frac = c.fraction;
        context.tp1_ratchet_trim = c.ratchet;
        EXPECT_EQ(target_share_count(row, context), c.shares) << c.qty << " " << c.fraction << " " << c.rule;
    }
}

}  // namespace
}  // namespace kestrune
