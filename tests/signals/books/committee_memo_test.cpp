/*
 * Checks that a memo of committee verdicts hands a verdict back only while the inputs it was made
 * from are the same bit for bit, and that using the memo does not alter a decision. The first test
 * drives the memo directly: open it with a tape, settings and a calibration generation, keep
 * verdicts under a read kind, open it again with an input changed, then look them up. The second
 * makes whole book decisions in pairs, one with the memory carried along and one with its memo
 * emptied, and compares the two results as text.
 */
#include "signals/books/committee_memo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "signals/bar_shapes.h"
#include "foundation/settings/book_profiles.h"
#include "signals/books/book_decision.h"
#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::daily_closes;
using testing::eastern_ms;

// NaN differs from itself under ==, so a memo that compared values that way would drop its
// verdicts on each pass over a tape holding one. Comparing bits avoids that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A tape as a decision builds it, with a weekly snapshot whose 200-week
// average could not be computed and a zone with an edge that could not.
BookTape decided_tape() {
    // Each call builds a new tape with equal contents but its own zone storage, so a match has to
    // rest on what the zones hold and not on where they live.
    BookTape t;
    t.trigger.valid = true;
    t.trigger.rsi = 61.5;
    t.trigger.zones = {Zone{"FVG", 101, 100}, Zone{"OB", 99, kNaN}};
    t.weekly.valid = true;
    t.weekly.sma200 = kNaN;
    t.weekly.hurst = kNaN;
    t.price = 104.25;
    t.symbol = "KSTR";
    t.book = BookKind::swing_long;
    return t;
}

CommitteeVerdict verdict_scored(double score) {
    CommitteeVerdict v;
    v.score = score;
    v.reasons = {"kept"};
    return v;
}

// The change function edits the second tape, the settings or the generation in place before the
// memo is reopened, and kept says whether the verdicts must survive that edit.
struct MemoCase {
    const char* what;
    std::function<void(BookTape&, SettingsRecord&, std::uint64_t&)> change;
    bool kept;
};

TEST(CommitteeMemo, VerdictsStayOnlyWhileTapeSettingsAndCalibrationHoldTheSameBits) {
    // Negative zero equals zero under == but has a different sign bit, so it counts as a change;
    // that row relies on fib_tilt starting as positive zero. The calibration row leaves tape and
    // settings alone, so the generation number is all that can reveal the reload.
    const std::vector<MemoCase> cases = {
        {"nothing changed, NaN fields included", [](BookTape&, SettingsRecord&, std::uint64_t&) {}, true},
        {"price moved a cent", [](BookTape& t, SettingsRecord&, std::uint64_t&) { t.price += 0.01; }, false},
        {"a zero turned negative zero", [](BookTape& t, SettingsRecord&, std::uint64_t&) { t.fib_tilt = -0.0; },
         false},
        {"a NaN became a number", [](BookTape& t, SettingsRecord&, std::uint64_t&) { t.weekly.sma200 = 90; }, false},
        {"a zone was added", [](BookTape& t, SettingsRecord&, std::uint64_t&) { t.trigger.zones.push_back({}); },
         false},
        {"the regime moved", [](BookTape& t, SettingsRecord&, std::uint64_t&) { t.regime.breadth = 0.4; }, false},
        {"the gates were waived", [](BookTape& t, SettingsRecord&, std::uint64_t&) { t.gate_bypass = kGateBypassAll; },
         false},
        {"a setting changed", [](BookTape&, SettingsRecord& s, std::uint64_t&) { s.min_score += 1; }, false},
        {"the calibration was reloaded", [](BookTape&, SettingsRecord&, std::uint64_t& g) { ++g; }, false},
    };
    for (const MemoCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommitteeMemo memo;
        const SettingsRecord settings;
        memo.open(decided_tape(), settings, 7);
        // Opening makes no verdict by itself: a read that was not kept yet gives null.
        EXPECT_EQ(memo.find(CommitteeRead::plain), nullptr);
        memo.keep(CommitteeRead::plain, verdict_scored(71));
        // Two read kinds are kept under one open to show that neither overwrites the other and
        // that a changed input drops both.
        memo.keep(CommitteeRead::waived_swapped, verdict_scored(42));

        BookTape tape = decided_tape();
        SettingsRecord next_settings = settings;
        std::uint64_t generation = 7;
        c.change(tape, next_settings, generation);
        memo.open(tape, next_settings, generation);
        const CommitteeVerdict* plain = memo.find(CommitteeRead::plain);
        const CommitteeVerdict* waived = memo.find(CommitteeRead::waived_swapped);
        // These are ASSERT and not EXPECT because the score checks below dereference both
        // pointers.
        ASSERT_EQ(plain != nullptr, c.kept);
        ASSERT_EQ(waived != nullptr, c.kept);
        // Nothing was kept under this read, so it stays null even in the row where the other two
        // survive.
        EXPECT_EQ(memo.find(CommitteeRead::swapped), nullptr);
        if (c.kept) {
            EXPECT_EQ(plain->score, 71);
            EXPECT_EQ(waived->score, 42);
        }
    }
}

std::string verdict_text(const CommitteeVerdict& v) {
    std::string out = std::string(entry_action_text(v.action)) + "|" + v.gate + "|" + v.window + "|" + v.status_line +
                      "|" + v.entry_line + "|" + v.context_line + "|" + v.invalidation_line;
    // The bits are written out because std::to_string on a double rounds to six decimals and would
    // hide a small difference. Bits also tell negative zero from zero.
    for (const double number : {v.score, v.signed_s, v.size_mult, v.pre_probability_score, v.p_win, v.dispersion}) {
        out += "|" + std::to_string(std::bit_cast<std::uint64_t>(number));
    }
    for (const std::string& reason : v.reasons) out += "\n" + reason;
    return out;
}

// The shadow verdict is included because decide asks for one, and it has to match as well.
std::string evaluation_text(const BookEvaluation& e) {
    return verdict_text(e.verdict) + "\nshadow:" + verdict_text(e.shadow_verdict) + "\n" + e.lead_name + "|" +
           e.block_code + "|" + e.block_detail;
}

// One symbol's decisions as the desk makes them pass after pass, beside the
// same decision made without any verdict kept.
struct RepeatedDecision {
    BarSeries trigger;
    std::vector<Bar> fast;
    std::vector<Bar> daily = daily_closes([] {
        std::vector<double> closes;
        for (int i = 0; i < 150; ++i) closes.push_back(100 + 6 * std::sin(i * 0.13) + i * 0.05);
        return closes;
    }());
    SettingsRecord settings;
    BookMemory memory;
    testing::FakeClock clock{eastern_ms(2025, 3, 12, 11, 5)};
    double price = 0;

    RepeatedDecision() {
        // The 15-minute bars run straight through the nights: 159 steps after 9:30 on 10 March the
        // last one starts at 1:15 on 12 March. The one-minute bars below start from 10:00 to 10:59
        // that day, so both series lie before the clock's 11:05.
        for (int i = 0; i < 160; ++i) {
            const double close = 100 + 2.5 * std::sin(i * 0.31) + i * 0.02;
            trigger.bars.push_back(testing::bar_at(eastern_ms(2025, 3, 10, 9, 30) + i * 900'000LL, close, 0.6));
        }
        for (int i = 0; i < 60; ++i) {
            const double close = 103 + std::sin(i * 0.4);
            fast.push_back(testing::bar_at(eastern_ms(2025, 3, 12, 10, 0) + i * 60'000LL, close, 0.2));
        }
        trigger.label = "15m trigger";
        // Read once from the last bar. Later edits to price or to that bar do not follow each
        // other, which lets the test move them separately.
        price = trigger.bars.back().close;
        settings.enable_hybrid_entry = true;
    }

    // Everything except the memory comes from the members, so two calls with no edit between them
    // differ only in the memory they are given. The context points at those members, so they must
    // outlive the call.
    BookEvaluation decide(BookKind book, BookMemory& with) {
        BookDecisionContext c;
        c.book = book;
        c.settings = &settings;
        c.symbol = "KSTR";
        c.quote.bid = price - 0.02;
        c.quote.ask = price + 0.02;
        c.price = price;
        c.trigger = &trigger;
        c.fast_bars = &fast;
        c.daily_bars = &daily;
        c.short_side = is_short_book(book);
        c.market_state = "open";
        c.shadow_wanted = true;
        c.memory = &with;
        c.time_source = &clock;
        return evaluate_book_decision(c);
    }

    // The desk's decision and one from the same memory without its verdicts.
    void expect_same_as_fresh(BookKind book) {
        // The copy has to be taken before either decision, since a decision may write to the
        // memory it is given. Emptying just the memo leaves the rest of the remembered state equal
        // on both sides.
        BookMemory fresh = memory;
        fresh.committee = CommitteeMemo{};
        const BookEvaluation kept = decide(book, memory);
        const BookEvaluation made = decide(book, fresh);
        EXPECT_EQ(evaluation_text(kept), evaluation_text(made));
        // The clock moves only after both decisions, so a pair sees the same time. The next pair
        // runs 61 seconds later and therefore in another minute.
        clock.advance(61'000);
    }
};

TEST(CommitteeMemo, RepeatedDecisionsMatchDecisionsMadeAfresh) {
    for (const BookKind book : {BookKind::swing_long, BookKind::swing_short}) {
        SCOPED_TRACE(book_kind_name(book));
        // A new desk for each book keeps the memory of the long run out of the short run.
        RepeatedDecision desk;
        desk.expect_same_as_fresh(book);
        desk.expect_same_as_fresh(book);  // read back
        desk.price += 0.37;
        desk.expect_same_as_fresh(book);
        desk.settings.min_score += 5;
        desk.expect_same_as_fresh(book);
        // The bar is edited in place, so the number of bars and their times stay the same and only
        // a close tells the series apart. Two passes follow, so the edited state is also met a
        // second time.
        desk.trigger.bars.back().close += 0.5;
        desk.expect_same_as_fresh(book);
        desk.expect_same_as_fresh(book);
    }
}

}  // namespace
}  // namespace kestrune
