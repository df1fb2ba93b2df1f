#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk/executed_shares_steps.h"
#include "desk/fault_matrix_harness.h"
#include "foundation/log.h"

// A live desk on either fake broker books the executed shares of its
// orders once, whichever path books them first: an add-on cancelled (by the
// trader or by the emergency exit) after a stop sold part of the lot, and
// an exit adopted by its client id after a restart, an add-on or a sale
// filled while the positions reads lag them. A trader's stop that would
// loosen the resting one is refused in words.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using testing::BrokerBook;
using testing::manual;
using namespace executed_shares;

// An add-on buy of 9 rests at 99.50 and 7 fill; then the stop sells 5 of
// the 12 shares.
void add_on_partly_filled_then_stop_sells_five(MatrixDesk& desk) {
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 9, 99.5));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> add_on = working(desk, "buy", "limit");
    ASSERT_TRUE(add_on);
    ASSERT_TRUE(desk.book->fill(add_on->id, 7));
    settle(desk);
    ASSERT_EQ(desk.held(), 12);
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    ASSERT_TRUE(desk.book->fill(stop->id, 5));
    settle(desk);
    ASSERT_EQ(desk.book->held(desk.ticker), 7);
    ASSERT_EQ(desk.held(), 7);
}

class ExecutedShares : public ::testing::TestWithParam<Broker> {};

TEST_P(ExecutedShares, ATraderCancelOfAPartlyFilledAddOnCountsItsSharesOnce) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    ASSERT_NO_FATAL_FAILURE(add_on_partly_filled_then_stop_sells_five(desk));

    desk.enqueue(manual(desk.ticker, ManualOrderKind::cancel, 0, 0));
    desk.engine->tick_once();
    ASSERT_EQ(last_result(desk), "canceled");
    EXPECT_EQ(desk.held(), 7);
    EXPECT_LE(selling(desk), 7) << "the stop guards the 7 shares held, no more";
    settle(desk);
    EXPECT_EQ(desk.held(), 7);
    EXPECT_EQ(selling(desk), 7);

    // The next fall sells what the account holds.
    for (const BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == "sell") static_cast<void>(desk.book->fill(order.id, order.remaining));
    }
    EXPECT_EQ(fault_matrix::running_invariants(desk), "");
    settle(desk);
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    EXPECT_EQ(desk.book->held(desk.ticker), 0);
}

TEST_P(ExecutedShares, AnEmergencyExitThatCancelsAPartlyFilledAddOnSellsWhatIsHeld) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    ASSERT_NO_FATAL_FAILURE(add_on_partly_filled_then_stop_sells_five(desk));

    // The tape falls through the stop without the broker's stop firing: the
    // desk's protection cancels the add-on, books its executed shares, and
    // sells the lot at market.
    desk.quote(98.5);
    for (int pass = 0; pass < 3 && desk.book->held(desk.ticker) > 0; ++pass) desk.engine->tick_once();
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(desk.book->held(desk.ticker), 0);
    settle(desk);
    EXPECT_EQ(fault_matrix::running_invariants(desk), "");
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    for (const BrokerBook::Listed& order : desk.book->working_orders()) {
        ADD_FAILURE() << "left working: " << order.side << " " << order.type << " " << order.remaining;
    }
}

TEST_P(ExecutedShares, AnExitAdoptedByItsClientIdAfterARestartIsBookedWhenItFills) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));

    // The broker books the trader's sell of 2, and its reply is cut.
    desk.book->script_places({BrokerBook::PlaceFault::book_and_cut});
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, 2, desk.price - 0.01));
    desk.engine->tick_once();
    ASSERT_EQ(desk.row()->pending_status, kOutcomeUnknownStatus);

    // The program closes and opens again; the sync adopts the sell by its
    // client id, and then it fills.
    desk.engine.reset();
    ASSERT_EQ(desk.open_desk(), "");
    const std::optional<BrokerBook::Listed> sell = working(desk, "sell", "limit");
    ASSERT_TRUE(sell);
    ASSERT_EQ(desk.row()->pending_order_id, sell->id);
    ASSERT_TRUE(desk.book->fill(sell->id, 2));
    settle(desk);

    const SymbolState row = *desk.row();
    EXPECT_EQ(row.qty, 3);
    EXPECT_TRUE(row.pending_order_id.empty()) << row.pending_status;
    EXPECT_FALSE(row.working);
    EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 2);
    // Bought at 100.01, sold at 99.99.
    EXPECT_NEAR(row.realized_pnl, -0.04, 1e-6);
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");

    // The trader's next order is taken.
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, 1, desk.price - 0.01));
    desk.engine->tick_once();
    std::string message;
    EXPECT_EQ(last_result(desk, &message), "working") << message;
}

TEST_P(ExecutedShares, ATraderStopThatWouldLoosenTheRestingStopIsRefusedInWords) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);

    desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, 5, 98));
    desk.engine->tick_once();
    std::string message;
    EXPECT_EQ(last_result(desk, &message), "rejected");
    EXPECT_NE(message.find("would loosen the resting stop at 99.00"), std::string::npos) << message;
    EXPECT_EQ(message.find("retried each pass"), std::string::npos) << message;
    bool logged = false;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        logged = logged || (entry.folder == desk.folder.data() && entry.channel == desk.ticker &&
                            entry.text.find("would loosen the resting stop at 99.00") != std::string::npos);
    }
    EXPECT_TRUE(logged);

    // Nothing changed: the row keeps its stop, and the broker's stays.
    EXPECT_DOUBLE_EQ(desk.row()->stop_price, 99);
    const std::optional<BrokerBook::Listed> after = working(desk, "sell", "stop");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->id, stop->id);
    EXPECT_DOUBLE_EQ(after->stop, 99);

    // A tighter stop is still taken.
    desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, 5, 99.4));
    desk.engine->tick_once();
    EXPECT_EQ(last_result(desk, &message), "done") << message;
    EXPECT_NE(message.find("resting at the broker"), std::string::npos) << message;
}

// The trader's add-on fills, in part or whole, while the next positions
// reads still show the lot before it; the trader cancels what it has not
// bought and sells the lot, within the lag or after it. What the order
// records executed is the lot's at once, however the reads lag, and the
// sale is journaled with its shares.
TEST_P(ExecutedShares, AnAddOnFilledWhilePositionsLagIsTheLotsAndTheNextSellIsJournaled) {
    struct Case {
        const char* what;
        int lagging_reads;
        std::vector<std::int32_t> fills;  // of the add-on of 4, a sync after each
        int syncs_before_sell;            // after the fills
    };
    const std::vector<Case> cases = {
        {"two of four, one lagging read, sold after it", 1, {2}, 3},
        {"all four, two lagging reads, sold after them", 2, {4}, 3},
        {"one, then the other three, three lagging reads, sold after them", 3, {1, 3}, 3},
        {"all four, three lagging reads, sold within them", 3, {4}, 0},
        {"one, then the other three, three lagging reads, sold within them", 3, {1, 3}, 0},
        {"three of four, three lagging reads, cancelled and sold within them", 3, {3}, 0},
        {"two of four, two lagging reads, cancelled within them", 2, {2}, 0},
    };
    for (const Case& lag : cases) {
        SCOPED_TRACE(lag.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
        const std::optional<BrokerBook::Listed> add_on = add_four_on_top(desk);
        ASSERT_TRUE(add_on);

        desk.book->lag_positions(lag.lagging_reads);
        std::int32_t bought = 0;
        int syncs = 0;
        const auto sync = [&] {
            static_cast<void>(desk.engine->sync().sync());
            ++syncs;
            EXPECT_EQ(desk.held(), 5 + bought) << "sync " << syncs;
        };
        for (const std::int32_t shares : lag.fills) {
            ASSERT_TRUE(desk.book->fill(add_on->id, shares));
            bought += shares;
            sync();
        }
        for (int more = 0; more < lag.syncs_before_sell; ++more) sync();

        if (bought < add_on->remaining) {
            desk.enqueue(manual(desk.ticker, ManualOrderKind::cancel, 0, 0));
            desk.engine->tick_once();
            ASSERT_EQ(last_result(desk), "canceled");
            EXPECT_EQ(desk.held(), 5 + bought);
        }
        const std::int32_t selling_all = desk.held();
        desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, selling_all, desk.price - 0.01));
        desk.engine->tick_once();
        std::string message;
        EXPECT_EQ(last_result(desk, &message), "working") << message;
        const std::optional<BrokerBook::Listed> sell = working(desk, "sell", "limit");
        ASSERT_TRUE(sell) << message;
        EXPECT_EQ(sell->remaining, selling_all);
        EXPECT_LE(selling(desk), desk.book->held(desk.ticker));
        ASSERT_TRUE(desk.book->fill(sell->id, sell->remaining));
        settle(desk);

        EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], sell->remaining);
        EXPECT_EQ(desk.held(), desk.book->held(desk.ticker));
        const std::optional<SymbolState> row = desk.row();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->pending_order_id.empty()) << row->pending_status;
        EXPECT_EQ(fault_matrix::running_invariants(desk), "");
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    }
}

// The trader pauses orders while the positions reads still lag an add-on
// the order records show filled: the lot holds the add-on's shares at once
// and its stop guards all of them, through the pause and after it.
TEST_P(ExecutedShares, APauseWhilePositionsLagAnAddOnKeepsItsSharesAndGuardsThem) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    const std::optional<BrokerBook::Listed> add_on = add_four_on_top(desk);
    ASSERT_TRUE(add_on);
    desk.book->lag_positions(3);
    ASSERT_TRUE(desk.book->fill(add_on->id, 4));
    static_cast<void>(desk.engine->sync().sync());
    // The add-on's four are the row's at once, and its stop covers them
    // within the sync, however the reads lag.
    ASSERT_EQ(desk.held(), 9);
    std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->remaining, 9);

    desk.engine->pause_orders();
    desk.engine->tick_once();
    EXPECT_EQ(desk.held(), 9);
    stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->remaining, 9);
    settle(desk);
    EXPECT_EQ(desk.held(), desk.book->held(desk.ticker));
    EXPECT_EQ(desk.held(), 9);
    EXPECT_EQ(selling(desk), 9);
    EXPECT_EQ(fault_matrix::running_invariants(desk), "");
}

// An exit that fills in parts, each part shown by a positions read before
// the next: the row follows the broker's count through every sync, never
// measuring the whole order's shares from a lot that already shows part of
// them sold. The trader's sell may also be cancelled after its first part.
TEST_P(ExecutedShares, AnExitFilledInPartsLeavesTheRowAtTheBrokersCount) {
    enum class Exit { limit_sell, stop, cancelled_sell };
    for (const Exit path : {Exit::limit_sell, Exit::stop, Exit::cancelled_sell}) {
        SCOPED_TRACE(path == Exit::stop ? "the trader's stop" : path == Exit::limit_sell ? "the trader's sell" : "a cancelled sell");
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
        if (path != Exit::stop) {
            desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, 4, desk.price + 0.5));
            desk.engine->tick_once();
            ASSERT_EQ(last_result(desk), "working");
        }
        const std::optional<BrokerBook::Listed> exit = working(desk, "sell", path == Exit::stop ? "stop" : "limit");
        ASSERT_TRUE(exit);
        const std::int32_t first = 2;
        const std::int32_t rest = path == Exit::stop ? 3 : path == Exit::limit_sell ? 2 : 0;
        ASSERT_TRUE(desk.book->fill(exit->id, first));
        static_cast<void>(desk.engine->sync().sync());
        EXPECT_EQ(desk.held(), 5 - first);
        if (path == Exit::cancelled_sell) {
            desk.enqueue(manual(desk.ticker, ManualOrderKind::cancel, 0, 0));
            desk.engine->tick_once();
            EXPECT_EQ(last_result(desk), "canceled");
        } else {
            ASSERT_TRUE(desk.book->fill(exit->id, rest));
        }
        static_cast<void>(desk.engine->sync().sync());
        EXPECT_EQ(desk.held(), desk.book->held(desk.ticker)) << "right after the sync that read the last part";
        EXPECT_EQ(fault_matrix::running_invariants(desk), "");
        settle(desk);
        EXPECT_EQ(desk.held(), desk.book->held(desk.ticker));
        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], first + rest);
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
        EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
        for (const LogEntry& entry : Log::instance().snapshot()) {
            if (entry.folder != desk.folder.data()) continue;
            EXPECT_EQ(entry.text.find("taking the broker's position"), std::string::npos) << entry.text;
            EXPECT_EQ(entry.text.find("the read lags the fills"), std::string::npos) << entry.text;
        }
    }
}

// An exit fills in two parts: a positions read shows the first, and the
// reads then lag the second. The row sells and guards no more than its
// order records leave, whatever the lagging reads still show: the trader's
// sell of all, the desk's stop and the emergency exit's fallback each meet
// the shares held.
TEST_P(ExecutedShares, AnExitsLastPartUnderLaggingReadsLeavesNothingToSellAboveWhatIsHeld) {
    enum class Exit { trader_sell, trader_stop, emergency_exit };
    struct Case {
        const char* what;
        Exit exit;
        std::int32_t lot;
        std::int32_t first;  // shown by a read before the reads lag
        std::int32_t rest;   // under lagging reads
    };
    const std::vector<Case> cases = {
        {"the trader sells 4 of 7: 1, then 3", Exit::trader_sell, 7, 1, 3},
        {"the trader's stop sells 7: 2, then 5", Exit::trader_stop, 7, 2, 5},
        {"the emergency exit sells 13 at market: 6, then 7", Exit::emergency_exit, 13, 6, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, c.lot));

        std::optional<BrokerBook::Listed> exit;
        if (c.exit == Exit::trader_sell) {
            desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, c.first + c.rest, desk.price + 0.5));
            desk.engine->tick_once();
            ASSERT_EQ(last_result(desk), "working");
            exit = working(desk, "sell", "limit");
            ASSERT_TRUE(exit);
            ASSERT_TRUE(desk.book->fill(exit->id, c.first));
        } else if (c.exit == Exit::trader_stop) {
            exit = working(desk, "sell", "stop");
            ASSERT_TRUE(exit);
            ASSERT_TRUE(desk.book->fill(exit->id, c.first));
        } else {
            // The tape falls through the stop without the broker's stop
            // firing; the market sale the desk sends fills in part.
            desk.book->fill_next_market_in_part(c.first);
            desk.quote(98.5);
            desk.engine->tick_once();
            exit = working(desk, "sell", "market");
            ASSERT_TRUE(exit) << "no market exit works after its first part";
        }
        static_cast<void>(desk.engine->sync().sync());
        ASSERT_EQ(desk.held(), c.lot - c.first);

        desk.book->lag_positions(3);
        ASSERT_TRUE(desk.book->fill(exit->id, c.rest));
        const std::int32_t held = c.lot - c.first - c.rest;
        for (int sync = 1; sync <= 2; ++sync) {
            static_cast<void>(desk.engine->sync().sync());
            desk.engine->tick_once();
            EXPECT_EQ(desk.held(), held) << "sync " << sync << " under lagging reads";
            EXPECT_LE(selling(desk), held) << "sync " << sync << " under lagging reads";
        }
        if (held > 0) {
            desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, desk.held(), desk.price + 0.5));
            desk.engine->tick_once();
            EXPECT_LE(selling(desk), held) << "the trader's sell of all";
        }
        EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
        EXPECT_EQ(fault_matrix::running_invariants(desk), "");
        settle(desk);
        desk.engine->tick_once();
        EXPECT_EQ(desk.held(), desk.book->held(desk.ticker));
        EXPECT_LE(selling(desk), desk.book->held(desk.ticker));
        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], c.first + c.rest);
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
    }
}

// The lot's stop sells part of it while an add-on buys part of its own:
// the stop, resized to the grown lot, is cancelled with its executed part,
// and a stop guards every share held within a sync, none sold twice.
TEST_P(ExecutedShares, AStopThatSellsPartOfTheLotDuringAnAddOnIsReplacedForWhatIsHeld) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 5, 99.5));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> add_on = working(desk, "buy", "limit");
    ASSERT_TRUE(add_on);

    ASSERT_TRUE(desk.book->fill(add_on->id, 3));
    ASSERT_TRUE(desk.book->fill(stop->id, 2));
    ASSERT_EQ(desk.book->held(desk.ticker), 11);
    for (int sync = 1; sync <= 3; ++sync) {
        static_cast<void>(desk.engine->sync().sync());
        desk.engine->tick_once();
        EXPECT_LE(desk.held(), 11) << "sync " << sync;
        EXPECT_LE(selling(desk), 11) << "sync " << sync;
        EXPECT_EQ(fault_matrix::running_invariants(desk), "") << "sync " << sync;
    }
    const std::optional<BrokerBook::Listed> guard = working(desk, "sell", "stop");
    ASSERT_TRUE(guard) << "no stop works at the broker two syncs after the reads settled";
    EXPECT_EQ(guard->remaining, 11);
    EXPECT_EQ(desk.held(), 11);
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_sell, desk.held(), desk.price + 0.5));
    desk.engine->tick_once();
    EXPECT_LE(selling(desk), 11) << "the trader's sell of all";

    // The rest of the add-on and the sale fill; everything is booked once.
    ASSERT_TRUE(desk.book->fill(add_on->id, 2));
    settle(desk);
    EXPECT_EQ(desk.held(), 13);
    const std::optional<BrokerBook::Listed> sell = working(desk, "sell", "limit");
    if (sell) {
        ASSERT_TRUE(desk.book->fill(sell->id, sell->remaining));
    }
    settle(desk);
    desk.engine->tick_once();
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    EXPECT_EQ(desk.held(), desk.book->held(desk.ticker));
    EXPECT_LE(selling(desk), desk.book->held(desk.ticker));
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

// A read shows an add-on whose order reads failed in that sync; a later
// buy fills under lagging reads. What the first read showed ahead never
// stands in for the later buy: once the reads show it, the row holds what
// the account holds and its stop guards all of it.
TEST_P(ExecutedShares, ABuyShownBeforeItsOrderWasReadLeavesNoShareOutOfALaterLag) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_five_under_a_stop(desk));
    const std::optional<BrokerBook::Listed> add_on = add_four_on_top(desk);
    ASSERT_TRUE(add_on);
    desk.book->fail_next("orders", {testing::HttpReply::text(502, "Bad Gateway")});
    desk.book->fail_next("order", std::vector<testing::HttpReply>(3, testing::HttpReply::text(502, "Bad Gateway")));
    ASSERT_TRUE(desk.book->fill(add_on->id, 4));
    static_cast<void>(desk.engine->sync().sync());
    desk.book->clear_faults();
    EXPECT_EQ(desk.held(), 5) << "the shares the unread add-on shows are not taken before its record";
    settle(desk);
    ASSERT_EQ(desk.held(), 9);

    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 4, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> buy = working(desk, "buy", "limit");
    ASSERT_TRUE(buy);
    desk.book->lag_positions(3);
    ASSERT_TRUE(desk.book->fill(buy->id, 4));
    for (int sync = 1; sync <= 3; ++sync) {
        static_cast<void>(desk.engine->sync().sync());
        desk.engine->tick_once();
        EXPECT_EQ(desk.held(), 13) << "sync " << sync;
        EXPECT_EQ(selling(desk), 13) << "sync " << sync;
    }
    static_cast<void>(desk.engine->sync().sync());
    desk.engine->tick_once();
    EXPECT_EQ(desk.held(), 13) << "once a read shows the buy";
    const std::optional<BrokerBook::Listed> stop = working(desk, "sell", "stop");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->remaining, 13);
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

// The trader's buy fills from flat; the next positions read fails and the
// ones after it lag the buy. The lot is not cleared inside the lag bound,
// and when the reads show it, it is still the trader's lot, under the
// trader's stop once the trader sets one.
TEST_P(ExecutedShares, ATradersBuyUnderAFailedThenLaggingReadStaysTheTradersLot) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 5, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> buy = working(desk, "buy", "limit");
    ASSERT_TRUE(buy);
    desk.book->lag_positions(3);
    desk.book->fail_next("positions", {testing::HttpReply::text(502, "Bad Gateway")});
    ASSERT_TRUE(desk.book->fill(buy->id, 5));
    for (int sync = 1; sync <= 4; ++sync) {
        static_cast<void>(desk.engine->sync().sync());
        desk.engine->tick_once();
        const std::optional<SymbolState> row = desk.row();
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->manual_entry) << "sync " << sync;
        EXPECT_LE(selling(desk), 5) << "sync " << sync;
    }
    settle(desk);
    desk.engine->tick_once();
    const std::optional<SymbolState> row = desk.row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->qty, 5);
    EXPECT_TRUE(row->manual_entry) << "the lot came back as a plain import";
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder != desk.folder.data()) continue;
        EXPECT_EQ(entry.text.find("taken by an exit since"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("taking the broker's position"), std::string::npos) << entry.text;
    }
    desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, 5, 99));
    desk.engine->tick_once();
    EXPECT_EQ(last_result(desk), "done");
    EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
}

INSTANTIATE_TEST_SUITE_P(Brokers, ExecutedShares, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

}  // namespace
}  // namespace kestrune
