#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fault_matrix_harness.h"

// The fault matrix (fault_matrix_harness.h) live on the fake Tradier.

namespace kestrune {
namespace {

using fault_matrix::Broker;
using fault_matrix::Step;

TEST(FaultMatrixTradier, ALiveTradierDeskHoldsItsInvariantsThroughFillsFaultsAndRestarts) {
    fault_matrix::run_matrix(Broker::tradier, 20261216, 150);
}

// Sequences the matrix once broke, as it shrunk them.
TEST(FaultMatrixTradier, SequencesThatOnceBrokeAnInvariantHold) {
    fault_matrix::replay_kept(
        Broker::tradier,
        {
            {"a stop that filled while the program was closed was never booked",
             {{Step::buy_now, 5312670601924613304U},
              {Step::fill_buy, 2818384635917596715U},
              {Step::protect, 8548046486413744447U},
              {Step::fill_exit, 14160552868867632353U},
              {Step::restart, 2496431142584229671U},
              {Step::quiet, 8055359307956550661U}}},
            {"a buy still working put back the shares its partial fill's stop had sold",
             {{Step::buy_resting, 17364753936996696040U},
              {Step::fill_buy_and_stop, 13009428530048198884U},
              {Step::lost_protective_reply, 17618817009524428085U},
              {Step::fill_exit, 12962229423631243788U},
              {Step::quiet, 11627881746894759671U}}},
            {"a stop that sold part of its shares was cancelled by its replacement, its sale never booked",
             {{Step::buy_now, 8573432893358607887U},
              {Step::fill_buy, 8474828255843816221U},
              {Step::lost_protective_reply, 13873832075768733501U},
              {Step::fill_buy_and_stop, 13009428530048198884U},
              {Step::quiet, 1173233709665205816U},
              {Step::quiet, 11627881746894759671U}}},
            {"a stop cancelled for the trader's sell whose read-back failed had sold part of its shares unbooked",
             {{Step::read_fault, 14945179258332532145U},
              {Step::buy_resting, 416896280955422526U},
              {Step::fill_buy, 8474828255843816221U},
              {Step::protect, 14844999244068713146U},
              {Step::fill_exit, 3415697013241730526U},
              {Step::sell, 8316403115511139837U},
              {Step::quiet, 16497249172590653085U}}},
            {"a failed positions read after a stop sold a partly filled buy's shares brought them back to the row",
             {{Step::buy_resting, 2777415093936685403U},
              {Step::fill_buy, 6890024180643246047U},
              {Step::manual_stop, 13936994447106159319U},
              {Step::fill_exit, 4775392967516716579U},
              {Step::read_fault, 2416685607532988463U},
              {Step::quiet, 528435406658760922U}}},
            {"a restarted desk met more failed positions reads than the trader's tries to go live",
             {{Step::read_fault, 4617177358609114197U},
              {Step::read_fault, 17090265378283189518U},
              {Step::restart, 5453718324434281417U},
              {Step::quiet, 0}}},
            {"a quiet stretch spent its syncs on positions reads that two earlier read faults had queued",
             {{Step::buy_now, 228181675427623635U},
              {Step::fill_buy, 822329938478094300U},
              {Step::quiet, 717478227650712449U},
              {Step::protect, 107205574911016157U},
              {Step::read_fault, 620993181299519085U},
              {Step::read_fault, 1138568999569557929U},
              {Step::cancel_fault, 425869833211920483U},
              {Step::fill_exit, 825368413645284767U},
              {Step::quiet, 689360239862849087U}}},
            // Five shares bought, four of them filled, the trader's stop on
            // the four, which it sells while three positions reads lag.
            {"a partly filled buy took back from lagging positions reads the shares its stop had sold",
             {{Step::buy_resting, 10},
              {Step::fill_buy, 6},
              {Step::manual_stop, 0},
              {Step::lagging_fill, 3},
              {Step::quiet, 0}}},
            {"a restart took up the lot from a read that already showed its stop's partial sale; the sale, booked "
             "when the stop ended, then cleared the row under an unprotected lot",
             {{Step::buy_resting, 8542779209557606752U},
              {Step::read_fault, 15296907969015247765U},
              {Step::cancel_add_on_after_stop_sale, 7986834184094373449U},
              {Step::fill_buy_and_stop, 3716299994507628476U},
              {Step::protect, 241201489132744296U},
              {Step::quote_move, 11872963090961109707U},
              {Step::quiet, 510664122835775922U}}},
            fault_matrix::kRestartForgotALaggingRead,
        });
}

// A stop left working by a failed cancel sold a share before its second
// cancel, and was dropped unbooked.
TEST(FaultMatrixTradier, AStaleStopThatSoldBeforeItsCancelIsBooked) {
    fault_matrix::replay_kept(Broker::tradier,
                              {{"a stale stop's sale before its cancel was never journaled",
                                {{Step::lost_entry_reply, 18084669645985329629U},
                                 {Step::fill_buy, 7019339026408008269U},
                                 {Step::buy_now, 11237364636594305529U},
                                 {Step::cancel_fault, 8460600795164649071U},
                                 {Step::fill_buy_and_stop, 2481539552793543127U},
                                 {Step::cancel_fault, 1379417916757242811U},
                                 {Step::quiet, 18363559616152493115U}}}});
}

// A buy cancelled after a share filled, whose share its stop had already
// sold, waited for ever for the positions to show it; its own executed
// shares are booked instead.
TEST(FaultMatrixTradier, ACancelledBuyWhoseShareAStopSoldIsJournaled) {
    fault_matrix::replay_kept(Broker::tradier,
                              {{"a cancelled buy's executed share, sold by its stop, was never journaled",
                                {{Step::cancel, 5381916975585475412U},
                                 {Step::protect, 8274570832311146077U},
                                 {Step::buy_resting, 18390180288999224473U},
                                 {Step::stream_silence, 3754852757293982850U},
                                 {Step::quote_move, 969396172813782822U},
                                 {Step::fill_buy, 12220111842324601622U},
                                 {Step::read_fault, 14089765510641464859U},
                                 {Step::read_fault, 7430408770659975055U},
                                 {Step::stream_silence, 17631670789219493298U},
                                 {Step::protect, 3108231406367429032U},
                                 {Step::buy_now, 1268694449710546421U},
                                 {Step::fill_exit, 2528089800695915576U},
                                 {Step::late_fill_read, 13666650224024256160U},
                                 {Step::cancel_partial_entry, 8014992519334942825U},
                                 {Step::buy_now, 6872408771203295373U},
                                 {Step::replayed_fill, 5278944328085736366U},
                                 {Step::lost_entry_reply, 15738710310693484881U},
                                 {Step::quiet, 11776624791094179064U}}}});
}

// The working orders of the book of one side and type, legs left out.
std::vector<testing::BrokerBook::Listed> working_of(const testing::BrokerBook& book, const std::string& side,
                                                   const std::string& type) {
    std::vector<testing::BrokerBook::Listed> found;
    for (const testing::BrokerBook::Listed& order : book.working_orders()) {
        if (order.side == side && order.type == type && order.parent.empty()) found.push_back(order);
    }
    return found;
}

// The broker's positions trail its order records by three reads. The
// trader's filled buy is the trader's lot at once, flagged, at its fill
// price, through them (it was cleared as flat on two reads); the bot's stop
// that sold the whole lot stays sold (the lagging read put the lot back on
// the row, for the desk to protect and sell again).
TEST(FaultMatrixLaggingPositions, ExecutionsTheOrderRecordsShowStandThroughLaggingReads) {
    for (const Broker broker : {Broker::tradier, Broker::alpaca}) {
        SCOPED_TRACE(fault_matrix::broker_name(broker));
        fault_matrix::MatrixDesk desk(broker);
        ASSERT_EQ(desk.start(), "");
        const auto sync = [&desk] { static_cast<void>(desk.engine->sync().sync()); };

        desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 12, desk.price + 0.01));
        desk.engine->tick_once();
        const std::vector<testing::BrokerBook::Listed> buys = working_of(*desk.book, "buy", "limit");
        ASSERT_EQ(buys.size(), 1U);
        desk.book->lag_positions(3);
        ASSERT_TRUE(desk.book->fill(buys.front().id, 12));
        for (int read = 1; read <= 3; ++read) {
            sync();
            ASSERT_EQ(desk.held(), 12) << "lagging read " << read;
            EXPECT_DOUBLE_EQ(desk.row()->avg_price, desk.price + 0.01) << "lagging read " << read;
            EXPECT_TRUE(desk.row()->holding) << "lagging read " << read;
            EXPECT_TRUE(desk.row()->manual_entry) << "lagging read " << read;
        }
        sync();
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["buy"], 12);

        std::mt19937_64 random(7);
        ASSERT_EQ(desk.protect(random), "");
        const std::vector<testing::BrokerBook::Listed> stops = working_of(*desk.book, "sell", "stop");
        ASSERT_EQ(stops.size(), 1U);
        desk.book->lag_positions(3);
        ASSERT_TRUE(desk.book->fill(stops.front().id, stops.front().remaining));
        for (int read = 1; read <= 3; ++read) {
            sync();
            ASSERT_EQ(desk.held(), 0) << "lagging read " << read;
            EXPECT_EQ(fault_matrix::running_invariants(desk), "") << "lagging read " << read;
            EXPECT_TRUE(working_of(*desk.book, "sell", "stop").empty()) << "lagging read " << read;
        }
        sync();
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
        EXPECT_EQ(testing::journaled_trades(desk.folder.data()).shares["sell"], 12);
    }
}

// A buy fills four of its five shares and the trader's stop sells the four
// while the positions trail the order records by three reads. The buy still
// working takes none of the shares those reads show: the row stays flat
// through them, and no stop goes out for shares the account no longer holds.
TEST(FaultMatrixLaggingPositions, APartlyFilledBuyDoesNotTakeBackWhatItsStopSoldThroughLaggingReads) {
    for (const Broker broker : {Broker::tradier, Broker::alpaca}) {
        SCOPED_TRACE(fault_matrix::broker_name(broker));
        fault_matrix::MatrixDesk desk(broker);
        ASSERT_EQ(desk.start(), "");
        const auto sync = [&desk] { static_cast<void>(desk.engine->sync().sync()); };

        desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::limit_buy, 5, desk.price - 0.5));
        desk.engine->tick_once();
        const std::vector<testing::BrokerBook::Listed> buys = working_of(*desk.book, "buy", "limit");
        ASSERT_EQ(buys.size(), 1U);
        ASSERT_TRUE(desk.book->fill(buys.front().id, 4));
        sync();
        ASSERT_EQ(desk.held(), 4);
        desk.enqueue(testing::manual(desk.ticker, ManualOrderKind::stop_loss, 4, desk.price - 1));
        desk.engine->tick_once();
        const std::vector<testing::BrokerBook::Listed> stops = working_of(*desk.book, "sell", "stop");
        ASSERT_EQ(stops.size(), 1U);

        desk.book->lag_positions(3);
        ASSERT_TRUE(desk.book->fill(stops.front().id, 4));
        for (int read = 1; read <= 3; ++read) {
            sync();
            ASSERT_EQ(desk.held(), 0) << "lagging read " << read;
            EXPECT_EQ(fault_matrix::running_invariants(desk), "") << "lagging read " << read;
            EXPECT_TRUE(working_of(*desk.book, "sell", "stop").empty()) << "lagging read " << read;
        }
        sync();
        EXPECT_EQ(fault_matrix::settled_invariants(desk), "");
        EXPECT_EQ(working_of(*desk.book, "buy", "limit").size(), 1U);
        EXPECT_EQ(fault_matrix::count_of(testing::journaled_trades(desk.folder.data()).shares, "sell"), 4);
    }
}

}  // namespace
}  // namespace kestrune
