#include "foundation/settings/book_profiles.h"

#include <gtest/gtest.h>

#include <string>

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
    const char* names[] = {"swing_long", "swing_short", "day_long", "day_short"};
    for (BookKind kind = 0; kind < kBookCount; ++kind) {
        EXPECT_EQ(book_kind_name(kind), names[kind]);
        EXPECT_EQ(champion_file_name(kind), std::string("champion_") + names[kind] + ".json");
    }
    EXPECT_EQ(book_kind_name(7), "unknown");
    EXPECT_EQ(book_kind_name(-1), "unknown");
    EXPECT_EQ(champion_file_name(7), "champion_unknown.json");
}

TEST(BookProfiles, StrategySwitchesAreSetByKind) {
    const std::pair<BookKind, const char*> cases[] = {
        {kSwingLong, "111010101"}, {kSwingShort, "111000101"}, {kDayLong, "111000110"},
        {kDayShort, "111000110"},  {7, "111010101"},
    };
    for (const auto& [kind, expected] : cases) {
        EXPECT_EQ(switches(settings_for_book(all_switches_flipped(), kind)), expected) << kind;
        EXPECT_EQ(switches(settings_for_book(SettingsRecord{}, kind)), expected) << kind;
    }
}

TEST(BookProfiles, DayBooksTradeIntradayAndNoBookIsLive) {
    SettingsRecord record;
    record.enable_day_trading = false;
    record.live_trading = true;
    for (BookKind kind = 0; kind < kBookCount; ++kind) {
        const SettingsRecord book = settings_for_book(record, kind);
        EXPECT_FALSE(book.live_trading) << kind;
        EXPECT_EQ(book.enable_day_trading, is_day_book(kind)) << kind;
    }
}

TEST(BookProfiles, ShortBooksDropLongOnlyPermissions) {
    SettingsRecord record;
    record.perm_require_above_200 = true;
    record.perm_require_50_over_200 = true;
    for (BookKind kind = 0; kind < kBookCount; ++kind) {
        const SettingsRecord book = settings_for_book(record, kind);
        EXPECT_EQ(book.perm_require_above_200, !is_short_book(kind)) << kind;
        EXPECT_EQ(book.perm_require_50_over_200, !is_short_book(kind)) << kind;
    }
}

TEST(BookProfiles, SwingShortNeedsAFirmShortLine) {
    const struct {
        BookKind kind;
        double entry, expected;
    } cases[] = {
        {kSwingShort, -0.2, -0.45}, {kSwingShort, -0.35, -0.35}, {kSwingShort, -0.6, -0.6},
        {kSwingLong, -0.2, -0.2},   {kDayShort, -0.2, -0.2},
    };
    for (const auto& c : cases) {
        SettingsRecord record;
        record.entry_s_short = c.entry;
        EXPECT_DOUBLE_EQ(settings_for_book(record, c.kind).entry_s_short, c.expected) << c.kind << " " << c.entry;
    }
}

TEST(BookProfiles, ScalesStayInsideTheKindsBounds) {
    const struct {
        BookKind kind;
        double stop, target, day_stop, day_profit;
        double want_stop, want_target, want_day_stop, want_day_profit;
    } cases[] = {
        {kDayLong, 2.5, 6.0, 0.5, 5.0, 1.8, 4.0, 0.7, 4.0},
        {kDayShort, 0.3, 0.5, 3.0, 1.0, 0.45, 0.8, 2.0, 1.2},
        {kSwingLong, 2.5, 6.0, 0.5, 5.0, 2.0, 6.0, 0.5, 5.0},
        {kSwingShort, 0.3, 9.0, 3.0, 1.0, 0.45, 8.0, 3.0, 1.0},
        {kSwingLong, 1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        SettingsRecord record;
        record.strategy_stop_scale = c.stop;
        record.strategy_target_scale = c.target;
        record.day_atr_stop_mult = c.day_stop;
        record.day_atr_profit_mult = c.day_profit;
        const SettingsRecord book = settings_for_book(record, c.kind);
        EXPECT_DOUBLE_EQ(book.strategy_stop_scale, c.want_stop) << c.kind;
        EXPECT_DOUBLE_EQ(book.strategy_target_scale, c.want_target) << c.kind;
        EXPECT_DOUBLE_EQ(book.day_atr_stop_mult, c.want_day_stop) << c.kind;
        EXPECT_DOUBLE_EQ(book.day_atr_profit_mult, c.want_day_profit) << c.kind;
    }
}

TEST(BookProfiles, EntryModels) {
    const std::pair<const char*, const char*> cases[] = {
        {"score_only", "permission_trigger"}, {"quorum", "quorum"},     {"committee", "committee"},
        {"permission_trigger", "permission_trigger"}, {"Quorum", "committee"}, {"", "committee"},
    };
    for (const auto& [model, expected] : cases) {
        SettingsRecord record;
        record.entry_model = model;
        EXPECT_EQ(settings_for_book(record, kSwingLong).entry_model, expected) << model;
    }
}

TEST(BookProfiles, Playbooks) {
    const struct {
        BookKind kind;
        const char* playbook;
        const char* want_playbook;
        bool want_gate;
        const char* want_switches;
    } cases[] = {
        {kSwingLong, "", "", false, "111010101"},
        {kSwingLong, "holy_grail", "holy_grail", true, "100000000"},
        {kSwingShort, "turtle", "turtle", true, "010000000"},
        {kSwingLong, "squeeze", "squeeze", true, "001000000"},
        {kSwingLong, "connors", "connors", true, "000010000"},
        {kSwingShort, "connors", "", false, "111000101"},
        {kSwingLong, "opening_range", "", false, "111010101"},
        {kSwingLong, "Turtle", "", false, "111010101"},
        {kDayShort, "anchored_vwap", "anchored_vwap", true, "000000100"},
        {kDayShort, "vwap", "vwap", true, "000000000"},
        {kDayLong, "or_vwap", "or_vwap", true, "000000000"},
        {kDayLong, "opening_range", "opening_range", true, "000000000"},
        {kDayLong, "turtle", "", false, "111000110"},
        {7, "connors", "connors", true, "000010000"},
    };
    for (const auto& c : cases) {
        SettingsRecord record;
        record.playbook = c.playbook;
        record.regime_book_gate = !c.want_gate;
        record.perm_block_location = false;
        const SettingsRecord book = settings_for_book(record, c.kind);
        EXPECT_EQ(book.playbook, c.want_playbook) << c.kind << " " << c.playbook;
        EXPECT_EQ(book.regime_book_gate, c.want_gate) << c.kind << " " << c.playbook;
        EXPECT_EQ(switches(book), c.want_switches) << c.kind << " " << c.playbook;
        EXPECT_EQ(book.perm_block_location, std::string(c.want_playbook) == "connors") << c.playbook;
        if (is_day_book(c.kind)) {
            EXPECT_TRUE(book.enable_day_trading);
        }
    }
}

TEST(BookProfiles, NormalisingTwiceChangesNothing) {
    for (BookKind kind = -1; kind <= kBookCount; ++kind) {
        for (const char* playbook : {"", "connors", "vwap", "anchored_vwap", "turtle", "bogus"}) {
            SettingsRecord record = all_switches_flipped();
            record.playbook = playbook;
            record.strategy_target_scale = 9.5;
            const SettingsRecord once = settings_for_book(record, kind);
            EXPECT_TRUE(settings_for_book(once, kind) == once) << kind << " " << playbook;
            EXPECT_EQ(StrategyProfile(record, kind).kind(), kind);
        }
    }
}

}  // namespace
}  // namespace kestrune
