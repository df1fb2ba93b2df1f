/*
 * Follows one decision from the copies a pass holds, through the event built from them, to the
 * lines a journal writes. The first tests change one input at a time and read the event back,
 * which shows the fallbacks for strategy, price, spread, order style and peer. The fixture tests
 * then send the same inputs through the journal and read its day file, to see when a line is
 * written, skipped or left without a field. They share a helper whose defaults yield a valid buy,
 * so a test states just what it changes.
 */
#include "journal/desk_decision_event.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/journal_samples.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::BookEvaluation;
using kestrune::BookKind;
using kestrune::DecisionEventInputs;
using kestrune::DecisionJournal;
using kestrune::EntryAction;
using kestrune::IndicatorSnapshot;
using kestrune::Quote;
using kestrune::SettingsRecord;
using kestrune::SymbolState;
using kestrune::testing::FakeClock;
using kestrune::testing::file_records;
using kestrune::testing::TempDir;

constexpr std::int64_t kT = 1'765'897'200'000;  // 2025-12-16 15:00 UTC

// The pass's copies behind one decision: a flat AAPL row whose day_long
// lead fires a buy.
struct PassCopies {
    // The row and the tape carry different prices, 187 and 188, and the row's strategy is empty,
    // so an assertion can tell which of the two sources a value came from.
    PassCopies() {
        row.symbol = "AAPL";
        row.strategy = "";
        row.last_price = 187.0;
        row.reasons = {"trend up"};
        row.planned_buy_qty = 40;
        row.stop_price = 0;
        lead.book = BookKind::day_long;
        lead.evaluated = true;
        lead.tape.strategy = "Holy Grail";
        lead.tape.price = 188.0;
        lead.tape.spread_pct = 0.02;
        lead.verdict.action = EntryAction::buy;
        lead.verdict.window = "FIRE";
        lead.verdict.gate = "pass";
        lead.verdict.score = 71.25;
        lead.verdict.signed_s = 0.5;
        lead.verdict.momentum = 61;
        lead.verdict.probability = 58;
        lead.verdict.edge_label = "EDGE";
        trigger.rsi = 57.5;
        trigger.adx = 24;
        trigger.rvol = 1.75;
        trigger.hurst = 0.625;
        trigger.atr = 2.5;
        trigger.vwap = 187.25;
        settings.min_score = 62;
        quote.bid = 187.99;
        quote.ask = 188.01;
    }

    // Built afresh on each call, so a test can change a member between two calls and see the
    // change in the second event.
    DecisionEventInputs inputs() const {
        return DecisionEventInputs{.row = row,
                                   .exec_block = exec_block,
                                   .lead = lead,
                                   .trigger = trigger,
                                   .settings = settings,
                                   .quote = quote,
                                   .market_state = market_state,
                                   .peer = peer,
                                   .now_ms = kT};
    }

    SymbolState row;
    std::string exec_block;
    BookEvaluation lead;
    IndicatorSnapshot trigger;
    SettingsRecord settings;
    Quote quote;
    std::string market_state = "open";
    // Null means there is no peer to compare with. The pointer is borrowed: the evaluation it
    // names has to stay alive while the inputs are in use.
    const BookEvaluation* peer = nullptr;
};

TEST(BuildDecisionEvent, CopiesTheLeadVerdictTapeRowAndQuote) {
    PassCopies pass;
    pass.exec_block = "exit_market_closed";
    const auto event = kestrune::build_decision_event(pass.inputs());
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->symbol, "AAPL");
    EXPECT_EQ(event->book, "day_long");
    EXPECT_EQ(event->action, "BUY");
    EXPECT_EQ(event->window, "FIRE");
    EXPECT_EQ(event->gate, "pass");
    EXPECT_EQ(event->strategy, "Holy Grail") << "the tape's strategy stands in for an empty row strategy";
    // Slot 0 takes the momentum of 61 and slot 7 the probability of 58. The edge label becomes the
    // vote of slot 7, while the vote of slot 0 reads NEUTRAL although its bloc is 61.
    EXPECT_EQ(event->blocs[0], 61);
    EXPECT_EQ(event->blocs[7], 58);
    EXPECT_EQ(event->votes[7], "EDGE");
    EXPECT_EQ(event->votes[0], "NEUTRAL");
    EXPECT_EQ(event->rvol, 1.75);
    EXPECT_EQ(event->vwap, 187.25);
    EXPECT_EQ(event->reasons, std::vector<std::string>{"trend up"});
    EXPECT_EQ(event->settings.min_score, 62);
    EXPECT_EQ(event->ts_ms, kT);
    EXPECT_EQ(event->price, 188.0);
    EXPECT_EQ(event->spread_pct, 0.02);
    EXPECT_EQ(event->session, "open");
    EXPECT_EQ(event->exec_block, "exit_market_closed");
    EXPECT_EQ(event->planned_qty, 40);
    EXPECT_FALSE(event->short_book);
    EXPECT_FALSE(event->has_peer);

    // The second build turns the fallbacks round: the row now has its own strategy, which wins
    // over the tape's Holy Grail, and a tape price of 0 counts as no price.
    pass.row.strategy = "Turtle";
    pass.lead.tape.price = 0;
    // A book value without a name is written as "unknown" and does not stop the event from being
    // built.
    pass.lead.book = static_cast<BookKind>(9);
    const auto other = kestrune::build_decision_event(pass.inputs());
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->strategy, "Turtle");
    EXPECT_EQ(other->price, 187.0) << "the row's mark when the tape has no price";
    EXPECT_EQ(other->book, "unknown");

    // An empty symbol does stop it: the builder returns no event, even with the rest of the inputs
    // filled in.
    pass.row.symbol.clear();
    EXPECT_FALSE(kestrune::build_decision_event(pass.inputs()).has_value());
}

TEST(BuildDecisionEvent, SpreadFallsBackToTheQuoteOnlyWithATwoSidedQuote) {
    struct Case {
        double tape_spread;
        double bid;
        double ask;
        double spread;
    };
    // A tape spread of 0.02 wins over the quote. With a tape spread of 0, a quote of 99 to 101
    // gives 2 over the middle of 100, which is 2.0 percent. A missing bid, a crossed quote of 101
    // to 99 and a locked one of 100 to 100 each leave 0. The last case shows that a negative tape
    // spread is kept when there is no bid to work from.
    for (const Case& c : {Case{0.02, 99, 101, 0.02}, Case{0, 99, 101, 2.0}, Case{0, 0, 101, 0},
                          Case{0.0, 101, 99, 0}, Case{0, 100, 100, 0}, Case{-0.5, 0, 101, -0.5}}) {
        PassCopies pass;
        pass.lead.tape.spread_pct = c.tape_spread;
        pass.quote.bid = c.bid;
        pass.quote.ask = c.ask;
        const auto event = kestrune::build_decision_event(pass.inputs());
        ASSERT_TRUE(event.has_value());
        EXPECT_DOUBLE_EQ(event->spread_pct, c.spread) << c.tape_spread << " " << c.bid << " " << c.ask;
        // Bid and ask are copied as they came, even when the quote was unfit for working out a
        // spread.
        EXPECT_EQ(event->bid, c.bid);
        EXPECT_EQ(event->ask, c.ask);
    }
}

// One row of the table below: the five arguments in call order, then the two expected answers,
// where an empty string means that no style or trail applies.
struct StyleCase {
    std::vector<std::string> reasons;
    bool holding;
    // A stop above zero gives the "base" trail while holding; the same stop of 5 on a flat row
    // gives none.
    double stop;
    const char* action;
    const char* window;
    const char* order_style;
    const char* trail_mode;
};

class OrderStyleAndTrail : public ::testing::TestWithParam<StyleCase> {};

TEST_P(OrderStyleAndTrail, ComeFromTheReasonsThenTheRow) {
    const StyleCase& c = GetParam();
    // The two answers are worked out from the same arguments but independently, so a joining order
    // can come with or without a trail.
    const auto got = kestrune::order_style_and_trail(c.reasons, c.holding, c.stop, c.action, c.window);
    EXPECT_EQ(got.order_style, c.order_style);
    EXPECT_EQ(got.trail_mode, c.trail_mode);
}

// A reason containing "joining the near side" gives "join" whatever the action, window or holding.
// Without it, "cross" needs a flat row, a window of FIRE and an action of BUY or SAFE; WAIT or
// ARMED gives nothing. For the trail, a reason containing "trail tightened" or "0.75 ATR" gives
// "fib_0.75" ahead of "base", even on a flat row with no stop. The reasons are searched for the
// whole phrase, so "joining the near" and "0.75 AT" do not count, and the last case finds its
// phrases in the second and third reasons.
INSTANTIATE_TEST_SUITE_P(
    Table, OrderStyleAndTrail,
    ::testing::Values(StyleCase{{}, false, 0, "BUY", "FIRE", "cross", ""},
                      StyleCase{{}, false, 0, "SAFE", "FIRE", "cross", ""},
                      StyleCase{{}, true, 0, "BUY", "FIRE", "", ""},
                      StyleCase{{}, false, 0, "BUY", "ARMED", "", ""},
                      StyleCase{{}, false, 0, "WAIT", "FIRE", "", ""},
                      StyleCase{{"joining the near side"}, false, 0, "PASS", "CLOSED", "join", ""},
                      StyleCase{{"limit joining the near side at 10.00"}, true, 5, "BUY", "FIRE", "join", "base"},
                      StyleCase{{"joining the near"}, false, 0, "BUY", "FIRE", "cross", ""},
                      StyleCase{{}, true, 5, "PASS", "CLOSED", "", "base"},
                      StyleCase{{}, false, 5, "PASS", "CLOSED", "", ""},
                      StyleCase{{"trail tightened"}, true, 0, "PASS", "CLOSED", "", "fib_0.75"},
                      StyleCase{{"stop to 0.75 ATR"}, true, 5, "PASS", "CLOSED", "", "fib_0.75"},
                      StyleCase{{"0.75 AT"}, true, 5, "PASS", "CLOSED", "", "base"},
                      StyleCase{{"x", "trail tightened to 0.75 ATR", "joining the near side"},
                                false,
                                0,
                                "BUY",
                                "FIRE",
                                "join",
                                "fib_0.75"}));

TEST(BuildDecisionEvent, OnlyAPeerEvaluatedThisPassIsCompared) {
    PassCopies pass;
    BookEvaluation peer;
    peer.book = BookKind::swing_long;
    peer.verdict.action = EntryAction::wait;
    peer.verdict.window = "ARMED";
    peer.verdict.gate = "trigger";
    peer.verdict.score = 64.5;
    peer.verdict.signed_s = 0.25;
    // A peer is attached and fully filled in, but its evaluated flag is still unset, so the event
    // must leave it out.
    pass.peer = &peer;
    auto event = kestrune::build_decision_event(pass.inputs());
    ASSERT_TRUE(event.has_value());
    EXPECT_FALSE(event->has_peer);

    // The inputs point at this same object, so setting the flag is enough for the next build to
    // see the peer.
    peer.evaluated = true;
    event = kestrune::build_decision_event(pass.inputs());
    ASSERT_TRUE(event.has_value());
    EXPECT_TRUE(event->has_peer);
    EXPECT_EQ(event->peer_book, "swing_long");
    EXPECT_EQ(event->peer_action, "WAIT");
    EXPECT_EQ(event->peer_window, "ARMED");
    EXPECT_EQ(event->peer_gate, "trigger");
    EXPECT_EQ(event->peer_score, 64.5);
    EXPECT_EQ(event->peer_signed_s, 0.25);
}

class JournalDecisionTest : public ::testing::Test {
protected:
    fs::path day_file() const { return dir_.path() / "session_2025-12-16.jsonl"; }

    // In this zone kT is 10:00 on 16 December, which fixes the date in the day file's name
    // whatever the machine's own zone is.
    kestrune::testing::TzOverride zone_{"America/New_York"};
    TempDir dir_;
    FakeClock clock_{kT};
    // Declared last because it is built from the directory and the clock; members are destroyed in
    // reverse, so the journal goes before both.
    DecisionJournal journal_{dir_.str(), clock_};
};

TEST_F(JournalDecisionTest, NothingIsWrittenWhileOffOutsideTheOpenMarket) {
    PassCopies pass;
    pass.market_state = "premarket";
    // Writing nothing still counts as success, so callers need not treat a skipped decision as an
    // error.
    ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs()).ok());
    EXPECT_FALSE(fs::exists(day_file()));
    pass.market_state = "open";
    ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs()).ok());
    // The first decision of a new file brings the config line with it, hence two records.
    EXPECT_EQ(file_records(day_file()).size(), 2u);
}

TEST_F(JournalDecisionTest, AnUnevaluatedPeerWritesNoPeerAndAnEvaluatedOneDoes) {
    // Switched on because the market is closed here, and the test above shows a journal left off
    // writing nothing outside the open market.
    journal_.set_enabled(true);
    PassCopies pass;
    pass.market_state = "closed";
    BookEvaluation peer;
    peer.book = BookKind::swing_long;
    pass.peer = &peer;
    ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs()).ok());
    peer.evaluated = true;
    pass.lead.verdict.score = 80;  // a change, so the second one is written
    ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs()).ok());
    const auto written = file_records(day_file());
    ASSERT_EQ(written.size(), 3u);
    // Record 0 is the config line, so the decisions start at 1. An absent peer and an empty
    // exec_block leave their keys out of the line altogether.
    EXPECT_FALSE(written[1].contains("peer"));
    EXPECT_FALSE(written[1].contains("exec_block"));
    EXPECT_EQ(written[1]["size"]["order_style"], "cross");
    EXPECT_EQ(written[1]["role"], "new_order");
    ASSERT_TRUE(written[2].contains("peer"));
    EXPECT_EQ(written[2]["peer"]["book"], "swing_long");
}

}  // namespace

namespace {

// A decision that only its reasons or settings tell apart from the last one
// written is the same decision: the journal writes it once.
TEST_F(JournalDecisionTest, OnlyAChangeOfTheComparedFieldsWritesAgain) {
    journal_.set_enabled(true);
    // Kept outside the loop so that score and reasons carry over. The first round writes at scores
    // 71.25 and 76.25. The second opens with 76.25 again, which is a repeat, and so adds just the
    // line for 81.25. This also shows that direct and queued writes compare against the same last
    // decision.
    PassCopies pass;
    for (const kestrune::DecisionWrite write : {kestrune::DecisionWrite::now, kestrune::DecisionWrite::queued}) {
        ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs(), write).ok());
        pass.row.reasons.push_back("another reason");
        ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs(), write).ok());
        pass.lead.verdict.score += 5;
        ASSERT_TRUE(kestrune::journal_decision(journal_, pass.inputs(), write).ok());
        // Queued decisions have to be flushed before the file is read, or the last change could be
        // missing from the count.
        ASSERT_TRUE(journal_.flush_decisions().ok());
    }
    const auto written = file_records(day_file());
    ASSERT_EQ(written.size(), 4u);  // the config line, the first decision and two changes
    // A skipped reason is not lost: it appears on the next line that a score change causes. That
    // gives two reasons in record 2 and three in record 3.
    EXPECT_EQ(written[2]["reasons"].back(), "another reason");
    EXPECT_EQ(written[3]["reasons"].size(), written[2]["reasons"].size() + 1);
}

}  // namespace
