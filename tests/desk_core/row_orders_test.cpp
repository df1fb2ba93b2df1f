/*
 * Checks the operations a row uses to follow its orders: the one in flight, the resting stop and
 * target slots, protection whose outcome is unknown, and stale orders that may still fill. Single
 * operations are applied to a fully set row, so any field touched by mistake shows up. Sequences
 * then follow an order from send through reply, fill, refusal or cancel and compare the in-flight
 * state at the end. The rest covers the exit window, carrying state between copies of a row, and
 * the cost kept for each stale order. Order matters throughout, since later steps rely on fields
 * that earlier ones set or cleared.
 */
#include "desk_core/row_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desk_core/symbol_state.h"
#include "desk_core/symbol_state_fields.h"

namespace {

using desk_core_test::changed_fields;
using desk_core_test::filled_row;
using kestrune::kOutcomeUnknownStatus;
using kestrune::OrderIntent;
using kestrune::OrderSide;
using kestrune::RestingSlot;
using kestrune::SymbolState;

// Both name lists are sorted before they are compared, so a case can list its fields in any order.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Which fields each operation takes away from a row that has every field
// set: the one table of what a settle, a cancel or a refusal leaves behind.
struct ClearCase {
    const char* name;
    std::function<void(SymbolState&)> apply;
    std::vector<std::string> changed;
};

// The fields that go whenever an order stops being followed. Side and shares are not among them,
// because a booked fill keeps those two while a dead order drops them.
const std::vector<std::string> kInFlight = {"working", "pending_order_id", "pending_client_id", "pending_status",
                                            "pending_limit_price", "replaced_order_id"};

// The list arrives by value, so the shared set is copied in and never changed.
std::vector<std::string> in_flight_and(std::vector<std::string> more) {
    more.insert(more.end(), kInFlight.begin(), kInFlight.end());
    return more;
}

TEST(RowOrdersClears, EachOperationTakesItsOwnFieldsAndNoOthers) {
    // The operations differ mostly in what they leave. A refusal drops the client id so that the
    // next send is a new order, while reopening keeps it so that a resend is the same one. The
    // target and its OCO stop leg go together when either fills, but a dead leg goes alone. A
    // cancelled exit leaves the entry lock, and a cancelled entry opens it.
    const std::vector<ClearCase> cases = {
        {"a booked fill keeps side and shares for the display",
         [](SymbolState& row) { row.settle("filled"); },
         in_flight_and({"pending_exit_submit_ms", "exit_protect_since_ms"})},
        {"a dead order opens the entry lock",
         [](SymbolState& row) { row.settle_dead("canceled"); },
         in_flight_and({"pending_side", "pending_qty", "entry_lock"})},
        {"a cancel that took", [](SymbolState& row) { row.cancel(); }, kInFlight},
        {"a live/paper switch forgets the order and its window",
         [](SymbolState& row) { row.drop_in_flight(); },
         in_flight_and({"pending_side", "pending_qty", "qty_at_order", "pending_exit_submit_ms",
                        "exit_protect_since_ms"})},
        {"a refused send makes the next send take a new id",
         [](SymbolState& row) { row.refuse(); },
         {"working", "pending_status", "pending_side", "pending_qty", "pending_limit_price", "pending_client_id",
          "pending_manual"}},
        {"an order the broker never got keeps its id for the resend",
         [](SymbolState& row) { row.reopen_keeping_id(); },
         {"working", "pending_status", "pending_side", "pending_qty", "pending_limit_price"}},
        {"a closed position takes its resting orders",
         [](SymbolState& row) { row.forget_position_orders(); },
         {"pending_client_id", "pending_limit_price", "resting_stop_id", "resting_stop_price", "resting_stop_qty",
          "resting_target_id", "resting_target_price", "resting_target_qty", "resting_oco_stop_id",
          "resting_oco_stop_price", "resting_oco_stop_qty"}},
        {"a filled target takes its OCO stop leg",
         [](SymbolState& row) { row.forget_filled(RestingSlot::target); },
         {"resting_target_id", "resting_target_price", "resting_target_qty", "resting_oco_stop_id",
          "resting_oco_stop_price", "resting_oco_stop_qty"}},
        {"a filled OCO stop leg takes its target",
         [](SymbolState& row) { row.forget_filled(RestingSlot::oco_stop); },
         {"resting_target_id", "resting_target_price", "resting_target_qty", "resting_oco_stop_id",
          "resting_oco_stop_price", "resting_oco_stop_qty"}},
        {"a filled plain stop goes alone",
         [](SymbolState& row) { row.forget_filled(RestingSlot::stop); },
         {"resting_stop_id", "resting_stop_price", "resting_stop_qty"}},
        {"a dead OCO stop leg goes alone",
         [](SymbolState& row) { row.forget(RestingSlot::oco_stop); },
         {"resting_oco_stop_id", "resting_oco_stop_price", "resting_oco_stop_qty"}},
        {"the exit window closes", [](SymbolState& row) { row.close_exit_window(); },
         {"pending_exit_submit_ms", "exit_protect_since_ms"}},
        {"a row of the other account follows none of its orders",
         [](SymbolState& row) { row.leave_other_account(); },
         in_flight_and({"pending_side", "pending_qty", "qty_at_order", "pending_exit_submit_ms",
                        "exit_protect_since_ms", "resting_stop_id", "resting_stop_price", "resting_stop_qty",
                        "resting_target_id", "resting_target_price", "resting_target_qty", "resting_oco_stop_id",
                        "resting_oco_stop_price", "resting_oco_stop_qty"})},
        {"a cancelled entry opens the lock and drops the manual mark",
         [](SymbolState& row) { row.settle_cancelled(true); },
         in_flight_and({"pending_side", "pending_qty", "entry_lock", "pending_manual"})},
        {"a cancelled exit leaves the lock of the entry before it",
         [](SymbolState& row) { row.settle_cancelled(false); },
         in_flight_and({"pending_side", "pending_qty", "pending_manual"})},
        {"the manual mark stays while an order works",
         [](SymbolState& row) { row.drop_manual_when_idle(); }, {}},
        {"the manual mark goes once the row is idle",
         [](SymbolState& row) {
             // The row has to be idle first: while an order works, the next call changes nothing,
             // as the case above shows.
             row.cancel();
             row.drop_manual_when_idle();
         },
         in_flight_and({"pending_manual"})},
    };
    for (const ClearCase& c : cases) {
        SymbolState row = filled_row();
        c.apply(row);
        // The comparison runs both ways, so an operation that clears one field too many fails just
        // like one that clears too few.
        EXPECT_EQ(sorted(changed_fields(filled_row(), row)), sorted(c.changed)) << c.name;
        // What changed went back to its default, except a status that was set.
        SymbolState defaults;
        // Copying the status makes that field equal on both sides. A status the operation wrote,
        // such as "filled", is then not mistaken for a value left behind.
        defaults.pending_status = row.pending_status;
        const std::vector<std::string> not_default = changed_fields(defaults, row);
        for (const std::string& name : c.changed) {
            EXPECT_EQ(std::count(not_default.begin(), not_default.end(), name), 0) << c.name << ": " << name;
        }
    }
}

TEST(RowOrdersClears, ProtectiveIdsOutliveEveryOperationButTheirOwn) {
    SymbolState row;
    row.stale_protective_ids = "s7";
    // Protection was sent but its outcome is not known, so the client id, slot and size are kept
    // to find it again. The three operations that follow clear nearly everything else about
    // orders, and must leave these alone.
    row.protect_unknown("stop", "kv-ABC-sell-5-4200-1", 5, 42, 0);
    row.forget_position_orders();
    row.drop_in_flight();
    row.settle_dead("rejected");
    EXPECT_EQ(row.stale_protective_ids, "s7");
    EXPECT_EQ(row.protective_client_id, "kv-ABC-sell-5-4200-1");
    EXPECT_EQ(row.protective_slot, "stop");
    EXPECT_EQ(row.protective_qty, 5);
    // The one call here that lets the unknown protection go, and it clears all four of its fields
    // together. The stale ids are a separate record and are not part of it.
    row.forget_unknown_protection();
    EXPECT_TRUE(row.protective_client_id.empty());
    EXPECT_TRUE(row.protective_slot.empty());
    EXPECT_EQ(row.protective_qty, 0);
    EXPECT_EQ(row.protective_stop, 0);
}

// The in-flight fields a sequence of operations leaves on an idle row that
// holds 10 shares and already carries its client id.
struct InFlight {
    bool working = false;
    std::string order_id;
    std::string client_id;
    std::optional<OrderSide> side;
    std::string status;
    int qty = 0;
    double limit = 0;
    int qty_at_order = 0;
    bool entry_lock = false;
    bool manual = false;

    // Compares every member, limits included, with exact equality. That works because the limits
    // are stored as given and never calculated. A field added here must also go into in_flight and
    // the printer below.
    bool operator==(const InFlight&) const = default;
};

// GoogleTest uses this to print both sides of a mismatch. A side of -1 means that no side is set.
std::ostream& operator<<(std::ostream& out, const InFlight& f) {
    return out << "{working=" << f.working << " id=" << f.order_id << " client=" << f.client_id
               << " side=" << (f.side ? static_cast<int>(*f.side) : -1) << " status=" << f.status
               << " qty=" << f.qty << " limit=" << f.limit << " at_order=" << f.qty_at_order
               << " lock=" << f.entry_lock << " manual=" << f.manual << "}";
}

InFlight in_flight(const SymbolState& row) {
    // The values are matched by position, so they must follow the order in which InFlight declares
    // its members.
    return {row.working,     row.pending_order_id,    row.pending_client_id, row.pending_side,
            row.pending_status, row.pending_qty,     row.pending_limit_price, row.qty_at_order,
            row.entry_lock,  row.pending_manual};
}

struct SequenceCase {
    const char* name;
    std::function<void(SymbolState&)> steps;
    InFlight expected;
};

TEST(RowOrdersSequences, LeaveTheRowFollowingExactlyWhatTheBrokerHolds) {
    const OrderIntent buy{OrderSide::buy, 25, 187.34};
    const OrderIntent sell{OrderSide::sell, 10, 190.5};
    const std::string id = "kv-AAPL-buy-25-18734-1";
    // The shares held before the order are recorded by send and adopt but not by submitted, so
    // sequences that skip the first two end with 0 there. The entry lock comes from the flag
    // passed to submitted, which is why a lost reply leaves it open. The lambdas hold references
    // to the locals above and must run inside this test.
    const std::vector<SequenceCase> cases = {
        {"send, then the broker takes an entry",
         [&](SymbolState& row) {
             // The 10 shares held are recorded before the order goes out, so a later fill can be
             // measured against them. The client id and manual mark set beforehand survive the
             // send.
             row.send(buy, row.qty);
             row.submitted("o1", buy, true, "submitted");
         },
         {true, "o1", id, OrderSide::buy, "submitted", 25, 187.34, 10, true, true}},
        {"an entry's fill is booked: idle, the lock stays until the day or a dead order opens it",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.submitted("o1", buy, true, "submitted");
             // A fill empties both ids and the limit but leaves the side and the 25 shares. The
             // lock also stays, so a filled entry does not make room for another one.
             row.settle("filled");
         },
         {false, "", "", OrderSide::buy, "filled", 25, 0, 10, true, true}},
        {"a lost reply keeps the id and stays working",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.send_unknown();
         },
         {true, "", id, OrderSide::buy, kOutcomeUnknownStatus, 25, 187.34, 10, false, true}},
        {"a lost reply the broker never got: idle under the same id",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             // With no reply the order may or may not exist at the broker. The row therefore keeps
             // working, with no order id and with its client id as the only handle on it.
             row.send_unknown();
             row.reopen_keeping_id();
         },
         {false, "", id, std::nullopt, "", 0, 0, 10, false, true}},
        {"a refused send: idle with no id",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.refuse();
         },
         {false, "", "", std::nullopt, "", 0, 0, 10, false, false}},
        {"an exit adopted from the broker with no status reads open",
         [&](SymbolState& row) { row.adopt("b7", sell, "", row.qty, 0); },
         {true, "b7", id, OrderSide::sell, "open", 10, 190.5, 10, false, true}},
        {"an exit is not an entry: no lock",
         [&](SymbolState& row) { row.submitted("o2", sell, false, "open"); },
         {true, "o2", id, OrderSide::sell, "open", 10, 190.5, 0, false, true}},
        {"a dead entry opens the lock and forgets the order",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.submitted("o1", buy, true, "submitted");
             // Unlike a fill, a dead order clears side and shares and opens the lock. The status
             // text stays as a record of how it ended.
             row.settle_dead("rejected");
         },
         {false, "", "", std::nullopt, "rejected", 0, 0, 10, false, true}},
        {"a reprice answered under a new id: the row follows the replacement at its new limit",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.submitted("o1", buy, true, "submitted");
             // Only the order id and the limit move, from 187.34 to 186.9. The client id, shares
             // and lock are still those of the first send.
             row.reprice("o1-r", 186.9);
         },
         {true, "o1-r", id, OrderSide::buy, "submitted", 25, 186.9, 10, true, true}},
        {"an order found filled under its client id: the id goes with the intent",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.send_unknown();
             // The client id is dropped because the intent is used up, but this call alone does
             // not make the row idle: it still works under b8 with the status "filled".
             row.adopt_filled("b8", buy, "filled", row.qty);
         },
         {true, "b8", "", OrderSide::buy, "filled", 25, 187.34, 10, false, true}},
        {"a resend of the same order keeps its client id",
         [&](SymbolState& row) { static_cast<void>(row.client_id_for(true, [] { return "kv-new"; })); },
         {false, "", id, std::nullopt, "", 0, 0, 0, false, true}},
        {"a new intent gets a new client id",
         [&](SymbolState& row) {
             row.send(buy, row.qty);
             row.send_unknown();
             row.reopen_keeping_id();
             // Passing false makes the row take an id from the generator, while true, in the case
             // above, keeps the one it has. The returned id is not needed here, so it is discarded
             // openly.
             static_cast<void>(row.client_id_for(false, [] { return "kv-new"; }));
         },
         {false, "", "kv-new", std::nullopt, "", 0, 0, 10, false, true}},
        {"a cancelled exit after an entry: idle, the entry's lock stays",
         [&](SymbolState& row) {
             row.submitted("o1", buy, true, "submitted");
             row.settle("filled");
             // Submitting an exit must not clear the lock the entry set. The cancelled exit then
             // leaves it too, and the lock is still true at the end.
             row.submitted("o2", sell, false, "open");
             row.settle_cancelled(false);
         },
         {false, "", "", std::nullopt, "", 0, 0, 0, true, false}},
        {"a cancel that took, then the same order settled dead",
         [&](SymbolState& row) {
             row.submitted("o1", buy, true, "open");
             row.cancel();
             // The cancel has already made the row idle but left side, shares and lock in place.
             // Settling it dead afterwards still has work to do: it clears those and writes the
             // status.
             row.settle_dead("canceled");
         },
         {false, "", "", std::nullopt, "canceled", 0, 0, 0, false, true}},
    };
    for (const SequenceCase& c : cases) {
        SymbolState row;
        row.symbol = "AAPL";
        row.set_position(10, 180);
        // The id and the manual mark are set before the steps run, so the expected values show
        // which sequences drop them and which keep them.
        row.pending_client_id = id;
        row.pending_manual = true;
        c.steps(row);
        EXPECT_EQ(in_flight(row), c.expected) << c.name;
        // An order counts as pending if the row works or names a broker id, so a lost reply is
        // pending even with an empty id.
        EXPECT_EQ(row.has_pending_order(), c.expected.working || !c.expected.order_id.empty()) << c.name;
        EXPECT_EQ(row.outcome_unknown(), c.expected.status == kOutcomeUnknownStatus) << c.name;
    }
}

TEST(RowOrdersExitWindow, StartsOnceAndTheSubmitTimeFollowsIt) {
    SymbolState row;
    row.start_exit_window(1'000);
    row.start_exit_window(5'000);
    EXPECT_EQ(row.exit_protect_since_ms, 1'000) << "a running window is not restarted by a second exit";
    EXPECT_EQ(row.pending_exit_submit_ms, 1'000);
    row.close_exit_window();
    // Closing puts both times back to zero, which lets the next start take effect; without it,
    // 5'000 would be ignored like the second call above.
    row.start_exit_window(5'000);
    EXPECT_EQ(row.exit_protect_since_ms, 5'000);
}

TEST(RowOrdersExitWindow, ResumesFromTheSubmitTimeAndHoldsWhileTheMarketCannotTrade) {
    SymbolState row;
    row.start_exit_window(1'000);
    row.exit_protect_since_ms = 0;  // as a row stored before the window had its own key
    row.resume_exit_window();
    EXPECT_EQ(row.exit_protect_since_ms, 1'000);
    // Holding moves the start of the window forward, so time in which no trade was possible does
    // not use it up. The submit time stays at 1'000, because that is when the exit really went
    // out.
    row.hold_exit_window(9'000);
    EXPECT_EQ(row.exit_protect_since_ms, 9'000);
    row.resume_exit_window();
    EXPECT_EQ(row.exit_protect_since_ms, 9'000) << "a running window is not moved back";
    EXPECT_EQ(row.pending_exit_submit_ms, 1'000);
}

TEST(RowOrdersExitWindow, AnAdoptedLimitExitStartsItOnlyWhenNoneRuns) {
    const OrderIntent sell{OrderSide::sell, 10, 190.5};
    const struct {
        std::int64_t running;
        std::int64_t adopted_at;  // 0: not a limit exit
        std::int64_t expected;
    } cases[] = {{0, 7'000, 7'000}, {3'000, 7'000, 3'000}, {0, 0, 0}, {3'000, 0, 3'000}};
    // An adopted exit sets the start just when none is running and a time is given: with 3'000
    // running, 7'000 is ignored, and a time of 0 neither starts nor stops anything.
    for (const auto& c : cases) {
        SymbolState row;
        row.exit_protect_since_ms = c.running;
        row.adopt("b7", sell, "open", 10, c.adopted_at);
        EXPECT_EQ(row.exit_protect_since_ms, c.expected) << c.running << " " << c.adopted_at;
        EXPECT_EQ(row.pending_exit_submit_ms, 0) << "an adopted exit was not submitted by this desk";
    }
}

TEST(RowOrdersCarry, AReloadKeepsTheOrderInFlightAndItsOwnRestingOrders) {
    SymbolState reloaded = filled_row();
    reloaded.resting_stop_id = "s-reloaded";
    SymbolState before;
    before.send({OrderSide::sell, 5, 12.5}, 30);
    before.pending_client_id = "kv-ABC-sell-5-1250-9";
    before.send_unknown();
    // Everything in flight is taken over, empty and false values included: the full row's order id
    // is emptied and its entry lock opened. Resting orders and stale ids are not in flight, so the
    // reloaded row keeps its own.
    reloaded.carry_in_flight(before);
    EXPECT_EQ(reloaded.pending_client_id, "kv-ABC-sell-5-1250-9");
    EXPECT_TRUE(reloaded.outcome_unknown());
    EXPECT_TRUE(reloaded.working);
    EXPECT_TRUE(reloaded.pending_order_id.empty());
    EXPECT_EQ(reloaded.pending_qty, 5);
    EXPECT_EQ(reloaded.qty_at_order, 30);
    EXPECT_FALSE(reloaded.entry_lock);
    EXPECT_EQ(reloaded.resting_stop_id, "s-reloaded");
    EXPECT_EQ(reloaded.stale_protective_ids, "s7,s8");
}

// `working` is never stored: a row read back works exactly when it names a
// broker order or waits on a lost reply.
TEST(RowOrdersReload, WorksExactlyWhenItNamesAnOrderOrWaitsOnALostReply) {
    const struct {
        const char* order_id;
        const char* status;
        bool working;
    } cases[] = {{"9001", "open", true}, {"", kOutcomeUnknownStatus, true}, {"", "filled", false}, {"", "", false}};
    for (const auto& c : cases) {
        SymbolState row;
        // Set to the opposite of the expected answer, so the case fails if the call leaves the
        // flag untouched.
        row.working = !c.working;
        row.pending_order_id = c.order_id;
        row.pending_status = c.status;
        row.reloaded();
        EXPECT_EQ(row.working, c.working) << c.order_id << " " << c.status;
    }
}

TEST(RowOrdersCarry, AnUndoneAttemptKeepsOnlyItsClientIdAndAWorkedCopyItsStaleIds) {
    SymbolState before;
    SymbolState attempt = before;
    attempt.send({OrderSide::buy, 5, 12.5}, 0);
    attempt.pending_client_id = "kvm-ABC-buy-5-1250-3";
    attempt.send_unknown();
    attempt.stale_protective_ids = "s9";
    SymbolState undone = before;
    // The attempt is thrown away but its client id is kept, because the broker may have received
    // the order under it. A resend with the same id can then be recognised as the same order.
    undone.keep_client_id(attempt);
    EXPECT_EQ(changed_fields(before, undone), std::vector<std::string>{"pending_client_id"});
    EXPECT_EQ(undone.pending_client_id, "kvm-ABC-buy-5-1250-3");
    // Taking over the stale ids is a separate step, so undoing an attempt does not by itself bring
    // them along.
    undone.take_stale_ids(attempt);
    EXPECT_EQ(sorted(changed_fields(before, undone)), sorted({"pending_client_id", "stale_protective_ids"}));
    EXPECT_EQ(undone.stale_protective_ids, "s9");
}

TEST(RowOrdersSettle, AnEntryFilledAtOnceKeepsItsFillPrice) {
    SymbolState row;
    row.submitted("P1", {OrderSide::buy, 5, 12.5}, true, "open");
    row.settle("filled");
    // Has to follow settle, which resets the limit to 0. The field then shows the real fill price
    // of 12.47 in place of the 12.5 limit, and the row still counts as idle.
    row.keep_fill_price(12.47);
    EXPECT_EQ(row.pending_limit_price, 12.47);
    EXPECT_FALSE(row.has_pending_order());
}

TEST(RowOrdersResting, SlotsAreFoundByIdTargetFirst) {
    SymbolState row;
    // Each slot stores its id, price and size together, and the different values here show that no
    // slot writes into another's fields.
    row.protect(RestingSlot::stop, "s1", 41.5, 7);
    row.protect(RestingSlot::target, "t1", 45, 3);
    row.protect(RestingSlot::oco_stop, "o1", 41.6, 3);
    EXPECT_EQ(row.resting_slot_of("s1"), RestingSlot::stop);
    EXPECT_EQ(row.resting_slot_of("t1"), RestingSlot::target);
    EXPECT_EQ(row.resting_slot_of("o1"), RestingSlot::oco_stop);
    EXPECT_EQ(row.resting_slot_of("x9"), std::nullopt);
    EXPECT_EQ(row.resting_slot_of(""), std::nullopt) << "an empty id is never an empty slot";
    EXPECT_EQ(row.resting_stop_price, 41.5);
    EXPECT_EQ(row.resting_target_qty, 3);
    EXPECT_EQ(row.resting_oco_stop_price, 41.6);
    // A slot whose id was forgotten holds no price or size either.
    row.forget(RestingSlot::target);
    EXPECT_EQ(row.resting_target_price, 0);
    EXPECT_EQ(row.resting_target_qty, 0);
    EXPECT_EQ(row.resting_slot_of("t1"), std::nullopt);
}

}  // namespace

namespace {

// The stale list as the desk works it: a stale order found replaced hands
// its place to the replacement unless the row follows that one anyway, and
// the cost of a cleared lot stays only while some stale order may still
// have sold it.
TEST(RowOrdersStale, AReplacedStaleOrderHandsItsPlaceOnAndTheCostBasisGoesWithTheLastId) {
    struct Case {
        const char* name;
        std::string replacement;
        std::string after;
    };
    for (const Case& c : {Case{"a new order takes the old one's place", "s9", "s7,s9,s8>r2"},
                          Case{"a replacement already stale is listed once", "s8", "s7,s8>r2"},
                          Case{"a replacement a slot follows is the row's own", "r1", "s7,s8>r2"},
                          Case{"so is one the slot followed when the order went stale", "r2", "s7,s6"},
                          Case{"no replacement", "", "s7,s8>r2"}}) {
        SymbolState row;
        row.protect(RestingSlot::stop, "r1", 40, 5);
        // Marking s6 a second time must not list it twice. After that s8 is dropped and marked
        // again with r2 beside it, which the stored text writes as s8>r2.
        for (const char* id : {"s7", "s6", "s8", "s6"}) row.mark_stale(id);
        row.drop_stale("s8");
        row.mark_stale("s8", "r2");
        // Gives the cost to the ids that are stale at this moment, so it has to come after the
        // marks.
        row.keep_stale_cost_basis(41.5);
        EXPECT_EQ(row.stale_ids(), (std::vector<std::string>{"s7", "s6", "s8"})) << c.name;
        // The r2 case hands on s8 and not s6, because s8 is the entry that carries r2. The rule
        // under test is about an order's own recorded successor.
        const std::string handed = c.replacement == "r2" ? "s8" : "s6";
        // A new id takes over the place and the cost of the old one, so s6 becomes s9 between s7
        // and s8. If the replacement is empty, already listed or followed by a slot, the old id
        // just goes.
        row.hand_stale_on(handed, c.replacement);
        EXPECT_EQ(row.stale_protective_ids, c.after) << c.name;
        EXPECT_FALSE(row.is_stale(handed)) << c.name;
        EXPECT_EQ(row.stale_cost_of(handed), 0) << c.name;
        for (const std::string& id : row.stale_ids()) EXPECT_EQ(row.stale_cost_of(id), 41.5) << c.name << " " << id;
    }
    SymbolState row;
    // Without a stale id there is nothing to attach the cost to, so none is stored and a later
    // mark does not pick it up.
    row.keep_stale_cost_basis(41.5);
    EXPECT_EQ(row.stale_cost_bases, "") << "no stale order, no cost kept";
    row.mark_stale("s7");
    row.mark_stale("s8");
    row.keep_stale_cost_basis(41.5);
    row.drop_stale("s7");
    EXPECT_EQ(row.stale_cost_of("s7"), 0);
    EXPECT_EQ(row.stale_cost_of("s8"), 41.5);
    row.drop_stale("s8");
    EXPECT_EQ(row.stale_protective_ids, "");
    EXPECT_EQ(row.stale_cost_bases, "");
}

// Each stale order keeps the cost of the lot it guarded: a newer lot
// cleared while an older lot's stale order is still followed gives its
// cost to its own stale orders only.
TEST(RowOrdersStale, EachStaleOrderKeepsTheCostOfTheLotItGuarded) {
    SymbolState row;
    row.mark_stale("s7");
    row.keep_stale_cost_basis(41.5);
    row.mark_stale("s9");
    EXPECT_EQ(row.stale_cost_of("s9"), 0) << "it guards the lot the row holds";
    // This second call fills in just the stale orders that have no cost yet: s9 gets 52.25, while
    // s7 keeps the 41.5 from the first call.
    row.keep_stale_cost_basis(52.25);
    EXPECT_EQ(row.stale_cost_of("s7"), 41.5);
    EXPECT_EQ(row.stale_cost_of("s9"), 52.25);
    row.hand_stale_on("s7", "s10");
    EXPECT_EQ(row.stale_cost_of("s10"), 41.5) << "a replacement carries on for the same lot";
    EXPECT_EQ(row.stale_cost_of("s7"), 0);
}

TEST(RowOrdersFollow, AReplacementCarriesTheOrderOnForTheRestAgainstTheLotItsPartLeft) {
    SymbolState row = filled_row();
    const SymbolState before = row;
    // Names the new order id, the 6 shares still open and the 4 shares held as the new starting
    // point. Status and working flag stay as they were, because the order itself goes on.
    row.follow_replacement("P2", 6, 4);
    EXPECT_EQ(sorted(changed_fields(before, row)), sorted({"pending_order_id", "pending_qty", "qty_at_order", "replaced_order_id"}));
    EXPECT_EQ(row.pending_order_id, "P2");
    EXPECT_EQ(row.pending_qty, 6);
    EXPECT_EQ(row.qty_at_order, 4);
    EXPECT_EQ(row.pending_status, "open");
    EXPECT_TRUE(row.working);
    row.follow_replacement("P3", 0, 4);
    EXPECT_EQ(row.pending_qty, 6) << "shares not named stay";

    SymbolState cleared;
    // Carries the order as a plain carry does but leaves the shares held at 0, since the row
    // receiving it no longer holds the lot that number described.
    cleared.carry_in_flight_without_lot(before);
    EXPECT_EQ(cleared.pending_order_id, before.pending_order_id);
    EXPECT_EQ(cleared.qty_at_order, 0);
}

}  // namespace
