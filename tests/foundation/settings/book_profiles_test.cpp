/*
 * Pins the rules that turn a general settings record into the settings of one trading book. Most
 * tests build a record, pass it with a book kind through settings_for_book and compare fields of
 * the returned copy, with the nine strategy switches folded into one string so that a whole set
 * compares at once. The name, index and parse tests pin the mapping between kinds, numbers and
 * text, including numbers outside the enum. The last test feeds a result back in, because a book
 * normalised again must not drift.
 */
#include "foundation/settings/book_profiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace kestrune {
namespace {

// The nine strategy switches as a string of 0/1 in the order holy_grail,
// turtle, squeeze, turtle_soup, connors_rsi2, nr7, anchored_vwap, fib_scalp,
// swing_flow.
std::string switches(const SettingsRecord& s) {
    std::string out;
    for (const bool on : {s.enable_holy_grail, s.enable_turtle, s.enable_squeeze, s.enable_turtle_soup,
                          s.enable_connors_rsi2, s.enable_nr7, s.enable_anchored_vwap, s.enable_fib_scalp,
                          s.enable_swing_flow}) {
        out += on ? '1' : '0';
    }
    return out;
}

// Gives 000101010, the exact complement of the 111010101 expected for swing_long, so a switch that
// settings_for_book left untouched for that kind would show as a wrong digit.
SettingsRecord all_switches_flipped() {
    SettingsRecord record;
    record.enable_holy_grail = false;
    record.enable_turtle = false;
    record.enable_squeeze = false;
    record.enable_turtle_soup = true;
    record.enable_connors_rsi2 = false;
    record.enable_nr7 = true;
    record.enable_anchored_vwap = false;
    record.enable_fib_scalp = true;
    record.enable_swing_flow = false;
    return record;
}

TEST(BookProfiles, NamesAndChampionFiles) {
    // Looked up through book_index, so the order here must follow the enum's numbers.
    const char* names[] = {"swing_long", "swing_short", "day_long", "day_short"};
    for (const BookKind kind : kAllBooks) {
        EXPECT_EQ(book_kind_name(kind), names[book_index(kind)]);
        EXPECT_EQ(champion_file_name(kind), std::string("champion_") + names[book_index(kind)] + ".json");
    }
    // An out-of-range kind is named unknown although book_index gives it slot 0, so its champion
    // file is not mistaken for swing_long's.
    EXPECT_EQ(book_kind_name(static_cast<BookKind>(7)), "unknown");
    EXPECT_EQ(book_kind_name(static_cast<BookKind>(-1)), "unknown");
    EXPECT_EQ(champion_file_name(static_cast<BookKind>(7)), "champion_unknown.json");
}

// The stored index is the enum's number; a value outside the four takes
// swing_long's slot.
TEST(BookProfiles, IndexIsTheStoredNumber) {
    const std::pair<BookKind, std::size_t> cases[] = {
        {BookKind::swing_long, 0}, {BookKind::swing_short, 1}, {BookKind::day_long, 2},
        {BookKind::day_short, 3},  {static_cast<BookKind>(7), 0}, {static_cast<BookKind>(-1), 0},
    };
    for (const auto& [kind, index] : cases) EXPECT_EQ(book_index(kind), index) << static_cast<int>(kind);
}

// Only the four names, exactly as written, parse; anything else is refused
// rather than read as some book.
TEST(BookProfiles, ParsesOnlyTheFourNames) {
    const std::pair<const char*, std::optional<BookKind>> cases[] = {
        {"swing_long", BookKind::swing_long},
        {"swing_short", BookKind::swing_short},
        {"day_long", BookKind::day_long},
        {"day_short", BookKind::day_short},
        {"", std::nullopt},
        {"unknown", std::nullopt},
        {"Swing_Long", std::nullopt},
        {"day_long ", std::nullopt},
        {"day", std::nullopt},
        {"3", std::nullopt},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(parse_book_kind(text), kind) << text;
    // Names and parser must agree for each real kind, while the word unknown is refused above and
    // so cannot come back as a book.
    for (const BookKind kind : kAllBooks) EXPECT_EQ(parse_book_kind(book_kind_name(kind)), kind);
}

// Each kind is run from two different starting records and must reach the same string, which shows
// that the incoming switches have no say. The swing books differ only in the fifth digit,
// connors_rsi2, and the day books end in 10 instead of 01, fib_scalp in place of swing_flow.
TEST(BookProfiles, StrategySwitchesAreSetByKind) {
    const std::pair<BookKind, const char*> cases[] = {
        {BookKind::swing_long, "111010101"}, {BookKind::swing_short, "111000101"}, {BookKind::day_long, "111000110"},
        {BookKind::day_short, "111000110"},  {static_cast<BookKind>(7), "111010101"},
    };
    for (const auto& [kind, expected] : cases) {
        EXPECT_EQ(switches(settings_for_book(all_switches_flipped(), kind)), expected) << book_kind_name(kind);
        EXPECT_EQ(switches(settings_for_book(SettingsRecord{}, kind)), expected) << book_kind_name(kind);
    }
}

TEST(BookProfiles, DayBooksTradeIntradayAndNoBookIsLive) {
    SettingsRecord record;
    // Both inputs start opposite to what a day book needs, so a plain copy of the record would
    // fail.
    record.enable_day_trading = false;
    record.live_trading = true;
    for (const BookKind kind : kAllBooks) {
        const SettingsRecord book = settings_for_book(record, kind);
        EXPECT_FALSE(book.live_trading) << book_kind_name(kind);
        EXPECT_EQ(book.enable_day_trading, is_day_book(kind)) << book_kind_name(kind);
    }
}

TEST(BookProfiles, ShortBooksDropLongOnlyPermissions) {
    SettingsRecord record;
    // Both permissions start on, so a short book that kept one and a long book that lost one are
    // both caught.
    record.perm_require_above_200 = true;
    record.perm_require_50_over_200 = true;
    for (const BookKind kind : kAllBooks) {
        const SettingsRecord book = settings_for_book(record, kind);
        EXPECT_EQ(book.perm_require_above_200, !is_short_book(kind)) << book_kind_name(kind);
        EXPECT_EQ(book.perm_require_50_over_200, !is_short_book(kind)) << book_kind_name(kind);
    }
}

// This is a replacement, not a clamp: for swing_short -0.2 becomes -0.45, yet -0.35 stays although
// it is also weaker than -0.45. Lines already firm enough, such as -0.6, pass through, and the
// other kinds tested keep -0.2.
TEST(BookProfiles, SwingShortNeedsAFirmShortLine) {
    const struct {
        BookKind kind;
        double entry, expected;
    } cases[] = {
        {BookKind::swing_short, -0.2, -0.45}, {BookKind::swing_short, -0.35, -0.35},
        {BookKind::swing_short, -0.6, -0.6},  {BookKind::swing_long, -0.2, -0.2},
        {BookKind::day_short, -0.2, -0.2},
    };
    for (const auto& c : cases) {
        SettingsRecord record;
        record.entry_s_short = c.entry;
        EXPECT_DOUBLE_EQ(settings_for_book(record, c.kind).entry_s_short, c.expected)
            << book_kind_name(c.kind) << " " << c.entry;
    }
}

// Each row holds four inputs and then the four results in the same order. The rows put the day
// books' stop scale within 0.45 to 1.8 and target scale within 0.8 to 4.0, and the swing books'
// within 0.45 to 2.0 and 1.5 to 8.0. The two day ATR multipliers are bounded only for day books:
// 0.5 becomes 0.7 for day_long but stays 0.5 for swing_long.
TEST(BookProfiles, ScalesStayInsideTheKindsBounds) {
    const struct {
        BookKind kind;
        double stop, target, day_stop, day_profit;
        double want_stop, want_target, want_day_stop, want_day_profit;
    } cases[] = {
        {BookKind::day_long, 2.5, 6.0, 0.5, 5.0, 1.8, 4.0, 0.7, 4.0},
        {BookKind::day_short, 0.3, 0.5, 3.0, 1.0, 0.45, 0.8, 2.0, 1.2},
        {BookKind::swing_long, 2.5, 6.0, 0.5, 5.0, 2.0, 6.0, 0.5, 5.0},
        {BookKind::swing_short, 0.3, 9.0, 3.0, 1.0, 0.45, 8.0, 3.0, 1.0},
        {BookKind::swing_long, 1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SettingsRecord record;
        record.strategy_stop_scale = c.stop;
        record.strategy_target_scale = c.target;
        record.day_atr_stop_mult = c.day_stop;
        record.day_atr_profit_mult = c.day_profit;
        const SettingsRecord book = settings_for_book(record, c.kind);
        EXPECT_DOUBLE_EQ(book.strategy_stop_scale, c.want_stop) << book_kind_name(c.kind);
        EXPECT_DOUBLE_EQ(book.strategy_target_scale, c.want_target) << book_kind_name(c.kind);
        EXPECT_DOUBLE_EQ(book.day_atr_stop_mult, c.want_day_stop) << book_kind_name(c.kind);
        EXPECT_DOUBLE_EQ(book.day_atr_profit_mult, c.want_day_profit) << book_kind_name(c.kind);
    }
}

// The comparison is case-sensitive and unknown text, the empty string included, falls back to
// committee; score_only alone is translated to permission_trigger.
TEST(BookProfiles, EntryModels) {
    const std::pair<const char*, const char*> cases[] = {
        {"score_only", "permission_trigger"}, {"quorum", "quorum"},     {"committee", "committee"},
        {"permission_trigger", "permission_trigger"}, {"Quorum", "committee"}, {"", "committee"},
    };
    for (const auto& [model, expected] : cases) {
        SettingsRecord record;
        record.entry_model = model;
        EXPECT_EQ(settings_for_book(record, BookKind::swing_long).entry_model, expected) << model;
    }
}

// A playbook accepted for the kind turns the gate on and leaves at most its own switch on; vwap,
// or_vwap and opening_range are accepted with all nine off. One that does not fit the kind, such
// as connors for swing_short or turtle for day_long, is cleared to empty, and the kind's usual
// switches return.
TEST(BookProfiles, Playbooks) {
    const struct {
        BookKind kind;
        const char* playbook;
        const char* want_playbook;
        bool want_gate;
        const char* want_switches;
    } cases[] = {
        {BookKind::swing_long, "", "", false, "111010101"},
        {BookKind::swing_long, "holy_grail", "holy_grail", true, "100000000"},
        {BookKind::swing_short, "turtle", "turtle", true, "010000000"},
        {BookKind::swing_long, "squeeze", "squeeze", true, "001000000"},
        {BookKind::swing_long, "connors", "connors", true, "000010000"},
        {BookKind::swing_short, "connors", "", false, "111000101"},
        {BookKind::swing_long, "opening_range", "", false, "111010101"},
        {BookKind::swing_long, "Turtle", "", false, "111010101"},
        {BookKind::day_short, "anchored_vwap", "anchored_vwap", true, "000000100"},
        {BookKind::day_short, "vwap", "vwap", true, "000000000"},
        {BookKind::day_long, "or_vwap", "or_vwap", true, "000000000"},
        {BookKind::day_long, "opening_range", "opening_range", true, "000000000"},
        {BookKind::day_long, "turtle", "", false, "111000110"},
        {static_cast<BookKind>(7), "connors", "connors", true, "000010000"},
    };
    for (const auto& c : cases) {
        SettingsRecord record;
        record.playbook = c.playbook;
        // Starts as the opposite of the wanted value, so the gate has to be written in both
        // directions.
        record.regime_book_gate = !c.want_gate;
        record.perm_block_location = false;
        const SettingsRecord book = settings_for_book(record, c.kind);
        EXPECT_EQ(book.playbook, c.want_playbook) << book_kind_name(c.kind) << " " << c.playbook;
        EXPECT_EQ(book.regime_book_gate, c.want_gate) << book_kind_name(c.kind) << " " << c.playbook;
        EXPECT_EQ(switches(book), c.want_switches) << book_kind_name(c.kind) << " " << c.playbook;
        // The conversion to std::string makes this a comparison of text; two char pointers would
        // compare by address.
        EXPECT_EQ(book.perm_block_location, std::string(c.want_playbook) == "connors") << c.playbook;
        if (is_day_book(c.kind)) {
            EXPECT_TRUE(book.enable_day_trading);
        }
    }
}

TEST(BookProfiles, NormalisingTwiceChangesNothing) {
    // Runs from -1 up to and including the count, so a kind on either side of the real ones is
    // covered too.
    for (int number = -1; number <= static_cast<int>(kBookCount); ++number) {
        const auto kind = static_cast<BookKind>(number);
        for (const char* playbook : {"", "connors", "vwap", "anchored_vwap", "turtle", "bogus"}) {
            SettingsRecord record = all_switches_flipped();
            record.playbook = playbook;
            // Above the highest target limit, 8.0, so the first pass has to change it and the
            // second must find nothing left to do.
            record.strategy_target_scale = 9.5;
            const SettingsRecord once = settings_for_book(record, kind);
            EXPECT_TRUE(settings_for_book(once, kind) == once) << book_kind_name(kind) << " " << playbook;
            // The profile reports the kind it was given, even one outside the enum.
            EXPECT_EQ(StrategyProfile(record, kind).kind(), kind);
        }
    }
}

}  // namespace
}  // namespace kestrune
