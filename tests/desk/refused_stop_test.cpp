#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "desk/executed_shares_steps.h"
#include "desk/fault_matrix_harness.h"
#include "foundation/log.h"

// A stop the broker refuses for want of shares rests for every share the
// broker takes, beside the trader's own working sales, and stays so, with
// no cancel and no new post, while what stood in its way stands; the row
// holds what its records say all along. Played on both fake brokers, which
// refuse as the brokers do: Alpaca names the count it would take, Tradier
// only says the sale exceeds the position.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::MatrixDesk;
using testing::BrokerBook;
using testing::manual;
using namespace executed_shares;

// Whether the row tells the trader `text` after the last pass.
bool told(const MatrixDesk& desk, const std::string& text) {
    const std::optional<SymbolState> row = desk.row();
    if (!row) return false;
    for (const std::string& reason : row->reasons) {
        if (reason == text) return true;
    }
    return false;
}

// What the desk asked of the broker from the moment it was made.
class Asked {
public:
    explicit Asked(const MatrixDesk& desk)
        : book_(*desk.book), posts_(book_.posted_terms().size()), cancels_(book_.cancels_received()) {}

    // The share counts of the orders posted since, in turn.
    std::vector<std::int32_t> posted() const {
        std::vector<std::int32_t> shares;
        const std::vector<std::string> terms = book_.posted_terms();
        for (std::size_t post = posts_; post < terms.size(); ++post) {
            const std::size_t count = terms[post].find(' ') + 1;
            shares.push_back(static_cast<std::int32_t>(std::strtol(terms[post].c_str() + count, nullptr, 10)));
        }
        return shares;
    }
    std::size_t cancels() const { return book_.cancels_received() - cancels_; }

private:
    const BrokerBook& book_;
    std::size_t posts_;
    std::size_t cancels_;
};

// The newest working stop of the desk's own at the broker (no pair's leg).
std::optional<BrokerBook::Listed> plain_stop(const MatrixDesk& desk, const std::string& side = "sell") {
    std::optional<BrokerBook::Listed> found;
    for (const BrokerBook::Listed& order : desk.book->working_orders()) {
        if (order.side == side && order.type == "stop" && order.parent.empty()) found = order;
    }
    return found;
}

// The trader sells at the broker while the reads lag from the lot under
// the trader's stop: the account holds `held` shares, and the stop ended
// first when `stop_ended` (the trader cancelled it at the broker).
void sell_outside_as_the_reads_lag(MatrixDesk& desk, std::int32_t held, bool stop_ended) {
    const std::optional<BrokerBook::Listed> stop = plain_stop(desk);
    ASSERT_TRUE(stop);
    desk.book->lag_positions(40);
    if (stop_ended) {
        ASSERT_TRUE(desk.book->end(stop->id));
    }
    desk.book->hold(desk.ticker, held, desk.price);
}

class RefusedStop : public ::testing::TestWithParam<Broker> {
protected:
    bool alpaca() const { return GetParam() == Broker::alpaca; }
};

// The stop's room, once found, holds for every sync of a long lag of the
// reads and across a restart: no cancel, no new post, the same stop.
void expect_the_stop_kept(MatrixDesk& desk, const std::string& stop_id, std::int32_t stop_shares,
                          std::int32_t held) {
    const Asked asked(desk);
    const auto expect_kept = [&](const std::string& when) {
        const std::optional<BrokerBook::Listed> stop = plain_stop(desk);
        ASSERT_TRUE(stop) << when;
        EXPECT_EQ(stop->id, stop_id) << when;
        EXPECT_EQ(stop->remaining, stop_shares) << when;
        EXPECT_EQ(desk.held(), held) << when;
    };
    for (int sync = 1; sync <= 12; ++sync) {
        sync_and_pass(desk);
        expect_kept("lagging sync " + std::to_string(sync));
    }
    desk.engine.reset();
    ASSERT_EQ(desk.open_desk(), "");
    for (int sync = 1; sync <= 3; ++sync) {
        sync_and_pass(desk);
        expect_kept("sync " + std::to_string(sync) + " after the restart");
    }
    EXPECT_EQ(asked.posted(), std::vector<std::int32_t>{});
    EXPECT_EQ(asked.cancels(), 0U);
}

// The reads lag for the whole test (12 syncs, a restart and 3 more) while
// the broker holds fewer shares than the row's records: the trader sold
// some at the broker, outside the desk. Alpaca names what it would take and
// is asked for it; Tradier is asked between what it refused and what it
// took, from the size it took last, and no two of its asks rest at once.
TEST_P(RefusedStop, ARefusedStopRestsForEveryShareTheBrokerTakesAndTheRowKeepsItsRecords) {
    const struct {
        const char* what;
        std::int32_t lot;      // under the trader's stop @ 99
        std::int32_t grown;    // the lot the reads then show past the bound (bought outside); 0: none
        std::int32_t held;     // the shares the broker holds once the trader sold outside
        bool stop_ended;       // the trader cancelled the desk's stop at the broker first
        std::vector<std::int32_t> tradier_posts;
        std::vector<std::int32_t> alpaca_posts;
        std::size_t tradier_cancels;
        std::size_t alpaca_cancels;
        const char* line;
    } cases[] = {
        {"11 in the row, 9 held", 11, 0, 9, true, {11, 6, 9, 10, 9}, {11, 9}, 2, 0,
         "Stop 99.00 resting for 9 of 11 shares \u2014 the broker refused 10 for want of shares and takes no more"},
        {"10 held, a resize asking 13", 10, 13, 10, false, {13, 10, 12, 11, 10}, {13, 10}, 2, 1,
         "Stop 99.00 resting for 10 of 13 shares \u2014 the broker refused 11 for want of shares and takes no more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MatrixDesk desk(GetParam());
        ASSERT_EQ(desk.start(), "");
        ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, c.lot));
        if (c.grown > 0) {
            desk.book->hold(desk.ticker, c.grown, desk.price);
            for (int read = 0; read <= kMostLaggingReads; ++read) static_cast<void>(desk.engine->sync().sync());
            ASSERT_EQ(desk.held(), c.grown);
        }
        const std::int32_t records = desk.held();
        ASSERT_NO_FATAL_FAILURE(sell_outside_as_the_reads_lag(desk, c.held, c.stop_ended));
        const Asked asked(desk);
        sync_and_pass(desk);
        EXPECT_EQ(asked.posted(), alpaca() ? c.alpaca_posts : c.tradier_posts);
        EXPECT_EQ(asked.cancels(), alpaca() ? c.alpaca_cancels : c.tradier_cancels);
        const std::optional<BrokerBook::Listed> stop = plain_stop(desk);
        ASSERT_TRUE(stop) << "the lot has no stop";
        EXPECT_EQ(stop->remaining, c.held);
        EXPECT_EQ(desk.held(), records) << "the row holds what its records say";
        EXPECT_EQ(times_logged(desk, c.line), 1);
        EXPECT_TRUE(told(desk, c.line));
        ASSERT_NO_FATAL_FAILURE(expect_the_stop_kept(desk, stop->id, c.held, records));
        EXPECT_EQ(times_logged(desk, c.line), 1) << "said once";
        EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
    }
}

// 11 in the row while the broker holds 9 (2 sold outside as the reads lag):
// the stop rests for 9, and when the tape falls through it the trader's
// stop sells the 9 the broker takes. It asked for the row's 11, which the
// broker refuses.
TEST_P(RefusedStop, AnExitSellsWhatTheBrokerTakesNotTheRecords) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 11));
    ASSERT_NO_FATAL_FAILURE(sell_outside_as_the_reads_lag(desk, 9, true));
    sync_and_pass(desk);
    ASSERT_TRUE(plain_stop(desk));
    ASSERT_EQ(plain_stop(desk)->remaining, 9);
    const Asked asked(desk);
    desk.quote(98.5);
    desk.engine->tick_once();
    EXPECT_EQ(asked.posted(), std::vector<std::int32_t>{9});
    // Sold at market on Alpaca; a marketable limit working on Tradier.
    EXPECT_EQ(desk.book->held(desk.ticker) - selling(desk), 0) << "every share held is being sold";
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

// Tradier's search for the size it takes, when the cancel of the stop it
// took first fails: that stop stays the lot's, and no larger one goes out
// beside it. The larger went out first, and with the cancel failed two
// stops for 6 and 9 worked on an account of 9.
TEST(RefusedStopAtTradier, NoTwoAsksRestAtOnceWhenACancelFails) {
    MatrixDesk desk(Broker::tradier);
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 11));
    ASSERT_NO_FATAL_FAILURE(sell_outside_as_the_reads_lag(desk, 9, true));
    desk.book->fail_next("cancel", {testing::HttpReply::text(502, "Bad Gateway"),
                                    testing::HttpReply::text(502, "Bad Gateway")});
    const Asked asked(desk);
    sync_and_pass(desk);
    EXPECT_EQ(asked.posted(), (std::vector<std::int32_t>{11, 6}));
    ASSERT_TRUE(plain_stop(desk));
    EXPECT_EQ(plain_stop(desk)->remaining, 6);
    EXPECT_EQ(selling(desk), 6);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

// The trader's own stop, set while 8 of the 10 shares are committed to the
// trader's sale at the broker, is answered with what it covers: it was
// answered "resting at the broker (GTC)" for a stop of 2.
TEST_P(RefusedStop, TheTradersStopIsToldWhatItCoversBesideAnotherSale) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    const std::optional<BrokerBook::Listed> first = plain_stop(desk);
    ASSERT_TRUE(first);
    ASSERT_TRUE(desk.book->end(first->id));
    ASSERT_NE(desk.book->place_outside(desk.ticker, "sell", 8, desk.price + 5), "");
    sync_and_pass(desk);
    desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, 10, 99.5));
    desk.engine->tick_once();
    std::string message;
    EXPECT_EQ(last_result(desk, &message), "done");
    EXPECT_EQ(message,
              "Stop 99.50 resting for 2 of 10 shares \u2014 8 shares are committed to another order at the broker");
    ASSERT_TRUE(plain_stop(desk));
    EXPECT_EQ(plain_stop(desk)->remaining, 2);
}

// The trader cancels the desk's stop at the broker and sells 8 of the 10
// shares there with a limit that works: the stop rests for the 2 left, is
// neither cancelled nor asked again while the sale works, and covers the 10
// again within a sync of the trader cancelling it.
TEST_P(RefusedStop, AWorkingSaleOfTheTradersLeavesTheStopTheRestUntilItEnds) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    const std::optional<BrokerBook::Listed> first = plain_stop(desk);
    ASSERT_TRUE(first);
    ASSERT_TRUE(desk.book->end(first->id));
    const std::string sale = desk.book->place_outside(desk.ticker, "sell", 8, desk.price + 5);
    ASSERT_NE(sale, "");
    const Asked asked(desk);
    sync_and_pass(desk);
    const std::optional<BrokerBook::Listed> stop = plain_stop(desk);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->remaining, 2);
    for (int sync = 1; sync <= 5; ++sync) {
        sync_and_pass(desk);
        ASSERT_TRUE(plain_stop(desk)) << "sync " << sync;
        EXPECT_EQ(plain_stop(desk)->id, stop->id) << "sync " << sync;
        EXPECT_EQ(selling(desk), 10) << "sync " << sync;
        EXPECT_EQ(desk.held(), 10) << "sync " << sync;
    }
    EXPECT_EQ(asked.posted(), std::vector<std::int32_t>{2});
    EXPECT_EQ(asked.cancels(), 0U);
    const std::string line =
        "Stop 99.00 resting for 2 of 10 shares \u2014 8 shares are committed to another order at the broker";
    EXPECT_EQ(times_logged(desk, line), 1);
    EXPECT_TRUE(told(desk, line));
    EXPECT_EQ(desk.book->working_orders().front().id, sale) << "the trader's sale is never cancelled";

    ASSERT_TRUE(desk.book->end(sale));
    const Asked after(desk);
    sync_and_pass(desk);
    EXPECT_EQ(after.posted(), std::vector<std::int32_t>{10});
    EXPECT_EQ(after.cancels(), 1U);
    ASSERT_TRUE(plain_stop(desk));
    EXPECT_EQ(plain_stop(desk)->remaining, 10);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

// Every share is committed to the trader's working sale: no stop can rest,
// the desk says so once and posts nothing on any pass; once the sale ends
// the lot's stop goes out within a sync.
TEST_P(RefusedStop, NoStopIsAskedForWhileEveryShareIsCommittedToAnotherSale) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    const std::optional<BrokerBook::Listed> first = plain_stop(desk);
    ASSERT_TRUE(first);
    ASSERT_TRUE(desk.book->end(first->id));
    const std::string sale = desk.book->place_outside(desk.ticker, "sell", 10, desk.price + 5);
    ASSERT_NE(sale, "");
    for (int pass = 1; pass <= 5; ++pass) {
        const Asked asked(desk);
        sync_and_pass(desk);
        EXPECT_EQ(asked.posted(), std::vector<std::int32_t>{}) << "pass " << pass;
        EXPECT_EQ(selling(desk), 10) << "pass " << pass;
    }
    EXPECT_EQ(times_logged(desk, "No stop can rest for the 10 shares \u2014 all are committed to other orders at the "
                                 "broker"),
              1);
    ASSERT_TRUE(desk.book->end(sale));
    const Asked after(desk);
    sync_and_pass(desk);
    EXPECT_EQ(after.posted(), std::vector<std::int32_t>{10});
    ASSERT_TRUE(plain_stop(desk));
    EXPECT_EQ(plain_stop(desk)->remaining, 10);
}

// An add-on of 5 fills while the reads lag (12 syncs and more); the broker's check of
// the next two sales has not counted it yet, so the grown stop is refused.
// The stop that rests meanwhile covers what the broker then took, and the
// lot's stop of 15 rests at the next pass and stays for every lagging sync.
TEST_P(RefusedStop, AStopShrunkForAPassingRefusalGrowsBackToTheLotAtTheNextPass) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    desk.enqueue(manual(desk.ticker, ManualOrderKind::limit_buy, 5, desk.price + 0.01));
    desk.engine->tick_once();
    const std::optional<BrokerBook::Listed> add_on = working(desk, "buy", "limit");
    ASSERT_TRUE(add_on);
    desk.book->lag_positions(24);
    ASSERT_TRUE(desk.book->fill(add_on->id, 5));
    desk.book->weigh_next_sales_against(12, 2);
    const Asked asked(desk);
    static_cast<void>(desk.engine->sync().sync());
    const std::vector<std::int32_t> posts = alpaca() ? std::vector<std::int32_t>{15, 12}
                                                     : std::vector<std::int32_t>{15, 10, 13, 14};
    EXPECT_EQ(asked.posted(), posts);
    ASSERT_TRUE(plain_stop(desk));
    EXPECT_EQ(plain_stop(desk)->remaining, alpaca() ? 12 : 14);
    EXPECT_EQ(desk.held(), 15);
    desk.engine->tick_once();
    for (int sync = 1; sync <= 12; ++sync) {
        const std::optional<BrokerBook::Listed> stop = plain_stop(desk);
        ASSERT_TRUE(stop) << "sync " << sync;
        EXPECT_EQ(stop->remaining, 15) << "sync " << sync;
        EXPECT_EQ(desk.held(), 15) << "sync " << sync;
        EXPECT_TRUE(desk.book->last_positions_read_lagged()) << "sync " << sync;
        sync_and_pass(desk);
    }
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

// The lot is a bot's, its stop for 7 beside its target for 3. The trader
// cancels the stop at the broker and sells outside the desk while the reads
// lag; the stop is asked again and rests for what the broker takes. The
// target stays as it was and the row keeps its 10.
TEST_P(RefusedStop, AStopBesideARestingTargetLeavesTheTargetAndTheRowAsTheyAre) {
    MatrixDesk desk(GetParam());
    ASSERT_EQ(desk.start(), "");
    ASSERT_NO_FATAL_FAILURE(hold_under_a_stop(desk, 10));
    // A day later, so that no day-trade rule keeps the target back.
    desk.folder.wall.advance(86'400'000);
    std::mt19937_64 random(7);
    ASSERT_EQ(desk.protect(random), "");
    const std::optional<BrokerBook::Listed> first = plain_stop(desk);
    const std::optional<BrokerBook::Listed> target = working(desk, "sell", "limit");
    ASSERT_TRUE(first);
    ASSERT_TRUE(target);
    ASSERT_EQ(first->remaining, 7);
    ASSERT_EQ(target->remaining, 3);
    desk.book->lag_positions(40);
    ASSERT_TRUE(desk.book->end(first->id));
    // Alpaca holds the target's 3 for it: a sale of 1 leaves the stop 6;
    // Tradier weighs the position alone: a sale of 4 does.
    const std::int32_t sold = alpaca() ? 1 : 4;
    ASSERT_NE(desk.book->trade_outside(desk.ticker, "sell", sold), "");
    const Asked asked(desk);
    for (int sync = 1; sync <= 4; ++sync) {
        sync_and_pass(desk);
        const std::optional<BrokerBook::Listed> stop = plain_stop(desk);
        ASSERT_TRUE(stop) << "sync " << sync;
        EXPECT_EQ(stop->remaining, 6) << "sync " << sync;
        const std::optional<BrokerBook::Listed> kept = working(desk, "sell", "limit");
        ASSERT_TRUE(kept) << "sync " << sync;
        EXPECT_EQ(kept->id, target->id) << "sync " << sync;
        EXPECT_EQ(desk.held(), 10) << "sync " << sync;
    }
    EXPECT_EQ(asked.posted(), alpaca() ? (std::vector<std::int32_t>{7, 6}) : (std::vector<std::int32_t>{7, 4, 6}));
    EXPECT_EQ(asked.cancels(), alpaca() ? 0U : 1U);
    EXPECT_EQ(desk.book->oversales(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Brokers, RefusedStop, ::testing::Values(Broker::tradier, Broker::alpaca),
                         fault_matrix::broker_test_name);

// A margin short's cover stop that Alpaca refuses for buying power, twice
// (scripted), under the same code as a refusal for want of shares: it is
// reported and asked again for the whole short at each pass, never for
// fewer shares.
TEST(RefusedStopAtAlpaca, ACoverStopRefusedForBuyingPowerIsAskedAgainForTheWholeShort) {
    MatrixDesk desk(Broker::alpaca);
    ASSERT_EQ(desk.start(), "");
    desk.engine->settings().set_margin_account(true);
    desk.book->hold(desk.ticker, -10, desk.price);
    for (int read = 0; read < 2; ++read) static_cast<void>(desk.engine->sync().sync());
    ASSERT_EQ(desk.held(), 10);
    const testing::HttpReply buying_power =
        testing::HttpReply::text(403, R"({"code":40310000,"message":"insufficient buying power"})");
    desk.book->fail_next("place", {buying_power, buying_power});
    const Asked asked(desk);
    desk.enqueue(manual(desk.ticker, ManualOrderKind::stop_loss, 10, desk.price + 1));
    desk.engine->tick_once();
    for (int sync = 1; sync <= 6; ++sync) {
        sync_and_pass(desk);
        EXPECT_EQ(desk.held(), 10) << "sync " << sync;
    }
    EXPECT_EQ(asked.posted(), (std::vector<std::int32_t>{10, 10, 10}));
    const std::optional<BrokerBook::Listed> stop = plain_stop(desk, "buy");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->remaining, 10);
    EXPECT_EQ(times_logged(desk, "insufficient buying power"), 2);
    EXPECT_EQ(times_logged(desk, "for want of shares"), 0);
}

}  // namespace
}  // namespace kestrune
