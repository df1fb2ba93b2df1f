/*
 * Checks how a fill becomes a trade event and how that event ends up in the journal. The mapping
 * takes a fill with its symbol row and asks the desk for the settings of the matching book; the
 * case tables vary the inputs and compare the resulting fields. The final test passes two events
 * on to a journal, reopens it as after a restart, and ticks prices until both follow-ups are
 * graded. One of those fills is mapped while the calling thread already holds the desk's lock, so
 * the mapping must take that lock on the same thread.
 */
#include "journal/fill_trade_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "journal/decision_journal.h"
#include "journal/journal_samples.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::BookKind;
using kestrune::FillBookSnapshot;
using kestrune::FillInput;
using kestrune::SymbolState;
using kestrune::TradeEvent;

constexpr std::int64_t kT = 1'765'897'200'000;  // 2025-12-16 15:00 UTC

// The desk's side of a fill: each book's settings told apart by their
// slippage, copied under a recursive lock as the Engine copies them.
class FakeFillDesk final : public kestrune::FillDesk {
public:
    // Offsets the figures by the book's enum value, so a test can tell from slippage_bps or
    // min_score alone which book was asked for. Each call is also noted in asked, which lets tests
    // check that the desk was asked once, or not at all.
    FillBookSnapshot snapshot(BookKind book) override {
        std::scoped_lock lock(mutex);
        asked.push_back(book);
        FillBookSnapshot out;
        out.settings.slippage_bps = 10 + static_cast<int>(book);
        out.settings.min_score = 50 + static_cast<int>(book);
        // A marker text that the journaling test searches for in the written files, to show that
        // the token does not leak into them.
        out.settings.tradier_token = "SENTINEL-fill-token";
        out.regime = "BULL_QUIET";
        out.regime_class = "RANGE";
        return out;
    }

    // Public so that a test can hold it across a mapping, as the broker sync does. It has to be
    // recursive, because snapshot() then locks it a second time on the same thread.
    std::recursive_mutex mutex;
    std::vector<BookKind> asked;
};

// A long position at 100 with its stop at 95, which makes the initial risk 5. Tests overwrite the
// fields they are about and rely on the rest, so a changed figure here moves expectations in
// several of them.
SymbolState held_row() {
    SymbolState row;
    row.symbol = "AAPL";
    row.avg_price = 100;
    row.stop_price = 95;
    row.initial_risk = 5;
    row.last_score = 66;
    row.strategy = "Standard";
    row.reasons = {"trend up"};
    row.verdict.signed_s = 0.4;
    row.verdict.flow_label = "TOXIC";
    row.verdict.momentum = 61;
    row.verdict.macro = 67;
    row.verdict.probability = 99;
    row.verdict.bloc_agree = 5;
    // Frames 1 and 3 get different figures on purpose: an rsi of 41 or 63 in the event shows which
    // of them was read.
    row.snapshots[1].rsi = 41;
    row.snapshots[1].rvol = 2.5;
    row.snapshots[3].rsi = 63;
    row.snapshots[3].rvol = 1.1;
    row.entry_minutes_from_open = 45;
    return row;
}

// Maps a fill that is expected to succeed, on a fresh desk, and checks that the desk was asked
// exactly once. Without an event it records the failure and returns a default one, so the caller's
// own checks still run instead of reading an empty optional.
TradeEvent mapped(const FillInput& fill) {
    FakeFillDesk desk;
    std::optional<TradeEvent> event = kestrune::make_fill_trade_event(fill, desk);
    EXPECT_TRUE(event.has_value());
    EXPECT_EQ(desk.asked.size(), 1u);
    return event.value_or(TradeEvent{});
}

TEST(FillTradeEvent, NothingForAnUnusableFill) {
    const SymbolState row = held_row();
    SymbolState nameless = row;
    nameless.symbol.clear();
    FakeFillDesk desk;
    // Each input spoils one thing and keeps the rest usable: no quantity, no price, no order side,
    // and a row without a symbol.
    for (const FillInput& fill :
         {FillInput{.row = row, .order_side = "buy", .quantity = 0, .price = 100},
          FillInput{.row = row, .order_side = "buy", .quantity = 10, .price = 0},
          FillInput{.row = row, .order_side = "", .quantity = 10, .price = 100},
          FillInput{.row = nameless, .order_side = "buy", .quantity = 10, .price = 100}}) {
        EXPECT_FALSE(kestrune::make_fill_trade_event(fill, desk).has_value());
    }
    EXPECT_TRUE(desk.asked.empty()) << "the desk is not asked for a fill that writes nothing";
}

TEST(FillTradeEvent, TheOrderSideGivesEventSideBookAndSettings) {
    struct Case {
        const char* order_side;
        bool day;
        const char* event;
        const char* side;
        const char* book;
        BookKind settings_book;
    };
    // The side is matched without regard to case. buy and sell work on a long, sell_short and
    // buy_to_cover on a short, and the day flag picks between the day and swing book. The last
    // column is kept apart from the book name because the two differ for day shorts.
    for (const Case& c : {Case{"buy", false, "entry", "long", "swing_long", BookKind::swing_long},
                          Case{"BUY", true, "entry", "long", "day_long", BookKind::day_long},
                          Case{"sell", true, "exit", "long", "day_long", BookKind::day_long},
                          Case{"sell_short", false, "entry", "short", "swing_short", BookKind::swing_short},
                          // A day short's snapshot comes from the swing_short settings.
                          Case{"sell_short", true, "entry", "short", "day_short", BookKind::swing_short},
                          Case{"buy_to_cover", true, "exit", "short", "day_short", BookKind::swing_short}}) {
        const SymbolState row = held_row();
        FakeFillDesk desk;
        const auto event = kestrune::make_fill_trade_event(
            FillInput{.row = row, .order_side = c.order_side, .quantity = 10, .price = 100, .day = c.day, .now_ms = kT},
            desk);
        ASSERT_TRUE(event.has_value()) << c.order_side;
        EXPECT_EQ(event->event, c.event) << c.order_side;
        EXPECT_EQ(event->side, c.side) << c.order_side;
        EXPECT_EQ(event->book, c.book) << c.order_side << c.day;
        EXPECT_EQ(desk.asked, std::vector<BookKind>{c.settings_book}) << c.order_side << c.day;
        EXPECT_EQ(event->slippage_bps, 10 + static_cast<int>(c.settings_book));
        EXPECT_EQ(event->settings.min_score, 50 + static_cast<int>(c.settings_book));
        // The order side is carried over as it was given: "BUY" stays in capitals although it was
        // matched like "buy".
        EXPECT_EQ(event->order_side, c.order_side);
        EXPECT_EQ(event->ts_ms, kT);
        EXPECT_EQ(event->regime, "BULL_QUIET");
        EXPECT_EQ(event->tape, "RANGE");
        // Day fills read the trigger frame, swing fills the daily one.
        EXPECT_EQ(event->rsi, c.day ? 41 : 63);
        EXPECT_EQ(event->rvol, c.day ? 2.5 : 1.1);
    }
    // A book noted on the row at entry wins over the day flag; without it this day sell would be
    // booked as day_long, as in the table above.
    SymbolState booked = held_row();
    booked.entry_book = "swing_long";
    EXPECT_EQ(mapped(FillInput{.row = booked, .order_side = "sell", .quantity = 1, .price = 100, .day = true}).book,
              "swing_long");
}

TEST(FillTradeEvent, OriginIsTheUsersWhenAnySignSaysSo) {
    struct Case {
        const char* order_side;
        bool manual;
        bool manual_entry;
        bool pending_manual;
        const char* note;
        const char* origin;
    };
    // The manual flag and manual_entry on the row each suffice in the cases here. pending_manual
    // counts for the buy but not for the sell, and the note counts for the sell but not for the
    // buy. The note is matched with its case, so "Manual stop" stays with the bot.
    for (const Case& c : {Case{"buy", false, false, false, "", "bot"}, Case{"buy", true, false, false, "", "manual"},
                          Case{"sell", false, true, false, "", "manual"},
                          Case{"buy", false, false, true, "", "manual"},
                          Case{"sell", false, false, true, "", "bot"},
                          Case{"sell", false, false, false, "manual stop", "manual"},
                          Case{"sell", false, false, false, "Manual stop", "bot"},
                          Case{"buy", false, false, false, "manual stop", "bot"}}) {
        SymbolState row = held_row();
        row.manual_entry = c.manual_entry;
        row.pending_manual = c.pending_manual;
        const TradeEvent event = mapped(FillInput{
            .row = row, .order_side = c.order_side, .quantity = 1, .price = 100, .note = c.note, .manual = c.manual});
        EXPECT_EQ(event.origin, c.origin) << c.order_side << " " << c.note;
    }
}

TEST(FillTradeEvent, RiskAndResultPreferTheFiguresFromBeforeTheFill) {
    struct Case {
        const char* order_side;
        double price;
        double entry_arg;
        double risk_arg;
        double row_avg;
        double row_risk;
        double row_stop;
        double entry_px;
        double initial_risk;
        double realized_r;
    };
    // R is the gain per share over the initial risk: (110 - 100) / 5 = 2 for the long, (100 - 90)
    // / 5 = 2 for the short. Entries without a risk take the distance to the stop, 100 - 95 = 5 or
    // 104 - 100 = 4. An exit does not fall back on the stop, and R stays 0 when either the entry
    // price or the risk is unknown, so nothing is divided by zero.
    for (const Case& c : {
             // The sync flattened the row before the exit was booked: the figures from before it count.
             Case{"sell", 110, 100, 5, 0, 0, 0, 100, 5, 2.0},
             Case{"buy_to_cover", 90, 100, 5, 0, 0, 0, 100, 5, 2.0},
             // No figures handed in: the row's own.
             Case{"sell", 110, 0, 0, 100, 5, 95, 100, 5, 2.0},
             // An entry without any risk takes it from its stop.
             Case{"buy", 100, 0, 0, 0, 0, 95, 0, 5, 0},
             Case{"sell_short", 100, 0, 0, 0, 0, 104, 0, 4, 0},
             // An exit without risk has no R.
             Case{"sell", 110, 100, 0, 100, 0, 95, 100, 0, 0},
             Case{"sell", 110, 0, 5, 0, 0, 0, 0, 5, 0}}) {
        // The three figures from held_row() are overwritten even when the case says 0; left in
        // place they would serve as the fallback and hide that nothing was handed in.
        SymbolState row = held_row();
        row.avg_price = c.row_avg;
        row.initial_risk = c.row_risk;
        row.stop_price = c.row_stop;
        const TradeEvent event = mapped(FillInput{.row = row,
                                                  .order_side = c.order_side,
                                                  .quantity = 10,
                                                  .price = c.price,
                                                  .entry_price = c.entry_arg,
                                                  .initial_risk = c.risk_arg});
        EXPECT_DOUBLE_EQ(event.entry_px, c.entry_px) << c.order_side << " " << c.price;
        EXPECT_DOUBLE_EQ(event.initial_risk, c.initial_risk) << c.order_side << " " << c.price;
        EXPECT_DOUBLE_EQ(event.realized_r, c.realized_r) << c.order_side << " " << c.price;
    }
}

TEST(FillTradeEvent, SlippageAgainstTheDecisionIsPositiveWhenWorse) {
    struct Case {
        const char* order_side;
        double price;
        double decision_arg;
        double row_entry_decision;
        double row_exit_decision;
        double decision_price;
        double slip_bps;
    };
    // Slippage is the difference from the decision price in basis points: 0.05 on 100 is 5. Paying
    // more is worse for buy and buy_to_cover, receiving less is worse for sell and sell_short,
    // hence the two negative cases. Without a price in the fill, an entry uses the row's entry
    // decision and an exit its exit decision; the 90 in the other field would show a mix-up. With
    // no decision price at all, both figures are 0.
    for (const Case& c : {Case{"buy", 100.05, 100, 0, 0, 100, 5.0}, Case{"sell", 99.95, 100, 0, 0, 100, 5.0},
                          Case{"buy_to_cover", 99.95, 100, 0, 0, 100, -5.0},
                          Case{"sell_short", 100.05, 100, 0, 0, 100, -5.0},
                          Case{"buy", 100.05, 0, 100, 90, 100, 5.0}, Case{"sell", 99.95, 0, 90, 100, 100, 5.0},
                          Case{"buy", 100.05, 0, 0, 0, 0, 0}}) {
        SymbolState row = held_row();
        row.entry_decision_px = c.row_entry_decision;
        row.exit_decision_px = c.row_exit_decision;
        const TradeEvent event = mapped(FillInput{
            .row = row, .order_side = c.order_side, .quantity = 1, .price = c.price, .decision_price = c.decision_arg});
        EXPECT_DOUBLE_EQ(event.decision_price, c.decision_price) << c.order_side;
        // Prices such as 100.05 have no exact binary form, so the result is compared within a
        // tolerance.
        EXPECT_NEAR(event.decision_slip_bps, c.slip_bps, 1e-6) << c.order_side;
    }
}

TEST(FillTradeEvent, PlannedSlipIsNeverNegative) {
    class NegativeSlipDesk final : public kestrune::FillDesk {
    public:
        FillBookSnapshot snapshot(BookKind) override {
            FillBookSnapshot out;
            // On a price of 200 this would plan a slip of 200 * -3 / 10'000 = -0.06, which is
            // raised to 0. The setting itself is still reported as -3.
            out.settings.slippage_bps = -3;
            return out;
        }
    } negative;
    const SymbolState row = held_row();
    auto event = kestrune::make_fill_trade_event(FillInput{.row = row, .order_side = "buy", .quantity = 1, .price = 200},
                                                 negative);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->slippage_bps, -3);
    EXPECT_EQ(event->planned_slip, 0);
    // The usual desk gives 10 basis points for this book, and 10 on a price of 200 come to 0.2.
    EXPECT_DOUBLE_EQ(mapped(FillInput{.row = row, .order_side = "buy", .quantity = 1, .price = 200}).planned_slip,
                     10 * 200 / 10'000.0);
}

TEST(FillTradeEvent, TheExitReasonWalk) {
    struct Case {
        const char* order_side;
        const char* note;
        const char* last_exit_reason;
        std::vector<std::string> reasons;
        const char* exit_reason;
        const char* order_style;
        const char* trail_mode;
    };
    // An exit takes its note first, then the row's last exit reason, then the first reason that
    // starts with "EXIT"; the lower-case "exit soon" does not match. An entry skips the note but
    // follows the other two steps. The order style is filled for entries alone, "join" when a
    // reason speaks of joining and "cross" otherwise. The trail mode becomes fib_0.75 on a
    // tightened trail or a 0.75 ATR stop; failing that, exits get "base" and entries an empty
    // text.
    for (const Case& c : {
             Case{"sell", "", "", {"EXIT working manual stop", "EXIT manual stop"}, "EXIT working manual stop", "", "base"},
             Case{"sell", "trail stop", "old", {"EXIT x"}, "trail stop", "", "base"},
             Case{"sell", "", "old reason", {"EXIT x"}, "old reason", "", "base"},
             // An entry carries the row's reason from its last trade.
             Case{"buy", "ignored for entries", "stopped out", {}, "stopped out", "cross", ""},
             Case{"buy", "", "", {"EXIT later", "joining the near side"}, "EXIT later", "join", ""},
             Case{"sell", "", "", {"trail tightened", "exit soon"}, "", "", "fib_0.75"},
             Case{"sell_short", "", "", {"stop at 0.75 ATR"}, "", "cross", "fib_0.75"}}) {
        SymbolState row = held_row();
        row.last_exit_reason = c.last_exit_reason;
        row.reasons = c.reasons;
        const TradeEvent event =
            mapped(FillInput{.row = row, .order_side = c.order_side, .quantity = 1, .price = 100, .note = c.note});
        EXPECT_EQ(event.exit_reason, c.exit_reason) << c.order_side << " " << c.note;
        EXPECT_EQ(event.order_style, c.order_style) << c.order_side << " " << c.note;
        EXPECT_EQ(event.trail_mode, c.trail_mode) << c.order_side << " " << c.note;
        EXPECT_EQ(event.reasons, c.reasons);
    }
}

TEST(FillTradeEvent, RowFieldsAndTheirStandIns) {
    SymbolState row = held_row();
    row.entry_minutes_from_open = -5;
    TradeEvent event = mapped(FillInput{.row = row, .order_side = "buy", .quantity = 3, .price = 100});
    // The row has no tape noted at entry, so the event reports TRANSITION. The flow label, score,
    // strategy and signed_s likewise come from the row's current values as long as their entry_
    // fields are unset.
    EXPECT_EQ(event.held_tape, "TRANSITION");
    EXPECT_EQ(event.et_minutes_from_open, -1);
    EXPECT_EQ(event.flow_v, "TOXIC");
    EXPECT_EQ(event.score, 66);
    EXPECT_EQ(event.strategy, "Standard");
    EXPECT_EQ(event.signed_s, 0.4);
    EXPECT_EQ(event.stop_price, 95);
    EXPECT_EQ(event.momentum, 61);
    EXPECT_EQ(event.macro, 67);
    EXPECT_EQ(event.bloc_agree, 5);

    // From here the entry_ fields are filled with values unlike the current ones. The exit must
    // report those, for example a score of 80 and not 66, so that it describes the trade as it was
    // opened.
    row.entry_regime_class = "STRONG_TREND";
    row.entry_minutes_from_open = 12;
    row.entry_flow_label = "ABSORPTION";
    row.entry_score = 80;
    row.entry_strategy = "Turtle";
    row.entry_signed_s = 0.7;
    event = mapped(FillInput{.row = row, .order_side = "sell", .quantity = 3, .price = 100});
    EXPECT_EQ(event.held_tape, "STRONG_TREND");
    EXPECT_EQ(event.et_minutes_from_open, 12);
    EXPECT_EQ(event.flow_v, "ABSORPTION");
    EXPECT_EQ(event.score, 80);
    EXPECT_EQ(event.strategy, "Turtle");
    EXPECT_EQ(event.signed_s, 0.7);
}

// Fails the run when the guarded code has not finished within a second:
// a deadlock shows up as a failure, not a hung test.
class DeadlockWatchdog {
public:
    // The thread starts waiting as soon as the object exists, so the watchdog must be declared
    // before the code it guards, and before any lock that code takes.
    DeadlockWatchdog()
        : thread_([this](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // The predicate is constantly false, so the wait ends on the timeout or on a stop
              // request, and returns false both times. The second condition tells them apart: a
              // requested stop means that the guarded code came through.
              if (!done_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }) && !stop.stop_requested()) {
                  std::fputs("deadlock: the fill did not finish within a second\n", stderr);
                  // A deadlocked thread cannot be unwound, so a normal test failure would never
                  // get reported; aborting ends the process at once.
                  std::abort();
              }
          }) {}
    // The stop request wakes the wait early, and the destructor of thread_ then joins, so a quick
    // scope does not sit out the full second.
    ~DeadlockWatchdog() { thread_.request_stop(); }

private:
    std::mutex mutex_;
    std::condition_variable_any done_;
    // Declared last so that the mutex and the condition exist before the thread uses them, and are
    // destroyed after it has been joined.
    std::jthread thread_;
};

TEST(FillJournaling, APaperFillAndASyncFillAreWrittenAndGradedTwoHoursOn) {
    // kT is 10:00 in New York, so the date in the session file's name is the same there as in UTC.
    const kestrune::testing::TzOverride zone("America/New_York");
    kestrune::testing::TempDir dir;
    kestrune::testing::FakeClock clock(kT);
    FakeFillDesk desk;
    {
        // Lives in an inner scope so that it is destroyed before a second journal opens the same
        // directory.
        kestrune::DecisionJournal journal(dir.str(), clock);
        const SymbolState row = held_row();
        {
            // The paper path: the desk's lock is free.
            const DeadlockWatchdog watchdog;
            auto paper = kestrune::make_fill_trade_event(
                FillInput{.row = row, .order_side = "buy", .quantity = 10, .price = 100, .now_ms = kT}, desk);
            ASSERT_TRUE(paper.has_value());
            ASSERT_TRUE(journal.log_trade(*paper).ok());
        }
        {
            // The broker sync holds the desk's lock over the whole call.
            const DeadlockWatchdog watchdog;
            std::scoped_lock held(desk.mutex);
            // The sync has already cleared the position, so the row offers neither entry price nor
            // risk. Both are handed in with the fill instead, which gives R = (110 - 100) / 5 = 2
            // in the record checked below.
            SymbolState flattened = row;
            flattened.avg_price = 0;
            flattened.initial_risk = 0;
            auto sync = kestrune::make_fill_trade_event(FillInput{.row = flattened,
                                                                  .order_side = "sell",
                                                                  .quantity = 10,
                                                                  .price = 110,
                                                                  .note = "trail stop",
                                                                  .entry_price = 100,
                                                                  .initial_risk = 5,
                                                                  .now_ms = kT + 60'000},
                                                        desk);
            ASSERT_TRUE(sync.has_value());
            ASSERT_TRUE(journal.log_trade(*sync).ok());
        }
    }
    // A restart brings the follow-ups back.
    kestrune::DecisionJournal journal(dir.str(), clock);
    ASSERT_EQ(journal.open_ghost_count(), 2u);
    // Both follow-ups see 112: for the entry at 100 that is a gain of 12 %, for the exit at 110 it
    // is about 1.8 % more than was taken. That leads to "good entry" and "left money".
    ASSERT_TRUE(journal.tick_ghosts("AAPL", 112, kT + 120'000).ok());
    // Two hours after the later of the two fills, so both are due. The price of 0 moves the time
    // on without counting as a quote; taken as one, it would look like a fall of 100 % and turn
    // the verdicts.
    ASSERT_TRUE(journal.tick_ghosts("AAPL", 0, kT + 60'000 + 7'200'000).ok());
    EXPECT_EQ(journal.open_ghost_count(), 0u);

    const auto written = kestrune::testing::file_records(dir.path() / "session_2025-12-16.jsonl");
    std::vector<std::string> kinds;
    for (const auto& record : written) kinds.push_back(record["kind"]);
    // Both swing fills share one configuration; the restart announces it again.
    ASSERT_EQ(kinds, (std::vector<std::string>{"config", "trade", "trade", "config", "ghost", "ghost"}));
    // Counts the keys of a trade record, so a field added to it or dropped from it has to be
    // reflected here and in the next check.
    EXPECT_EQ(written[1].size(), 34u);
    EXPECT_EQ(written[2].size(), 34u);
    EXPECT_DOUBLE_EQ(written[2]["realized_r"].get<double>(), 2.0);
    EXPECT_EQ(written[2]["entry_px"], 100.0);
    EXPECT_EQ(written[2]["origin"], "bot");
    EXPECT_EQ(written[2]["exit_reason"], "trail stop");
    EXPECT_EQ(written[4].size(), 18u);
    EXPECT_EQ(written[5].size(), 18u);
    EXPECT_EQ(written[4]["verdict"], "good entry");
    EXPECT_EQ(written[5]["verdict"], "left money");
    // Looks through whatever the journal wrote, not just the session file, for the token that the
    // desk put into its settings.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string text = kestrune::testing::file_text(entry.path());
        EXPECT_EQ(text.find("SENTINEL"), std::string::npos) << entry.path();
    }
}

}  // namespace
