/*
 * Checks three date rules against worked Eastern times: which business dates make up the day trade
 * window, how many day trades a list of fills holds, and when a sale settles. Times go in as epoch
 * milliseconds but are judged by Eastern calendar date, so the cases gather around midnight, clock
 * changes, weekends and holidays. The window found by business_days_back is also what bounds the
 * fills in the count_day_trades cases. The window and the settlement rule do not close on the same
 * days: Columbus Day and Veterans Day belong to the window, while settlement passes over them.
 */
#include "orders/day_trade_rules.h"

#include "foundation/time/civil_time.h"
#include "foundation/time/eastern_time.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Eastern wall times as epoch ms (worked out with the tz database).
constexpr std::int64_t kMonJan13 = 1'736'780'400'000;  // 10:00
constexpr std::int64_t kTueJan14 = 1'736'866'800'000;  // 10:00
constexpr std::int64_t kSatJan18 = 1'737'219'600'000;  // 12:00
constexpr std::int64_t kFriJan10 = 1'736'521'200'000;  // 10:00
constexpr std::int64_t kHour = 3'600'000;

TEST(BusinessDaysBack, StepsBackByCalendarDateOverWeekendsAndHolidays) {
    struct Case {
        const char* name;
        std::int64_t ms;
        // Dates are yyyymmdd numbers. A set compares equal whatever order its values are written
        // in, so the Christmas row may name 20251219 last.
        std::set<int> days;
    };
    // The date asked about belongs to its own window when it is a business day. Tuesday January 14
    // gives 14, 13, 10, 8 and 7: the 11th and 12th are a weekend and the 9th is a closed day.
    // Saturday the 18th is no business day, so its window ends on Friday the 17th. A time of 0 has
    // no date and gives an empty set.
    const Case cases[] = {
        {"a Saturday: that week", kSatJan18, {20250113, 20250114, 20250115, 20250116, 20250117}},
        {"a Tuesday: back over the weekend and a holiday", kTueJan14, {20250107, 20250108, 20250110, 20250113, 20250114}},
        {"a Monday after Good Friday", 1'745'244'000'000, {20250414, 20250415, 20250416, 20250417, 20250421}},
        {"Columbus Day is a trading day", 1'760'443'200'000, {20251008, 20251009, 20251010, 20251013, 20251014}},
        {"Veterans Day is a trading day", 1'762'952'400'000, {20251106, 20251107, 20251110, 20251111, 20251112}},
        {"00:30 on the Monday after the spring change", 1'741'581'000'000,
         {20250304, 20250305, 20250306, 20250307, 20250310}},
        {"23:30 on the Monday after the autumn change", 1'762'230'600'000,
         {20251028, 20251029, 20251030, 20251031, 20251103}},
        {"Christmas week", 1'766'854'800'000, {20251222, 20251223, 20251224, 20251226, 20251219}},
        {"no Eastern date", 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(business_days_back(c.ms), c.days) << c.name;
}

// The loop runs from January 1 2025 to December 31 2030. Its fixed step of 24 hours stays at 17:00
// UTC, which is noon Eastern in winter and 13:00 in summer, so a clock change neither skips nor
// repeats a date.
TEST(BusinessDaysBack, FiveBusinessDaysWithinEighteenCalendarDaysAllYearRound) {
    // Noon Eastern of every day of the calendar's years.
    for (std::int64_t ms = 1'735'750'800'000; ms < 1'924'992'000'000; ms += 24 * kHour) {
        const std::set<int> days = business_days_back(ms);
        // This must stop the test when it fails, since the next line reads the first element and
        // an empty set has none.
        ASSERT_EQ(days.size(), 5u) << ms;
        // A set is sorted, so its first date is the oldest. 20250107 splits into 2025, 1 and 7 by
        // division and remainder. The span is taken between day numbers because yyyymmdd values do
        // not subtract across a month or year end: 20250102 less 20241231 is 8871, not 2.
        const int oldest = *days.begin();
        const std::int64_t span = days_from_civil(eastern_parts(ms).year, eastern_parts(ms).month,
                                                  eastern_parts(ms).day) -
                                  days_from_civil(oldest / 10000, oldest / 100 % 100, oldest % 100);
        EXPECT_LT(span, 18) << ms;
    }
}

TEST(CountDayTrades, PairsBuysAndSellsOfOneSymbolOnOneDate) {
    struct Case {
        const char* name;
        std::vector<DayTradeRecord> records;
        int expected;
    };
    // Inside the window each expected count is the smaller of buys and sells for one symbol on one
    // date, whichever came first: two buys and one sell make 1, two of each make 2. Short sales
    // pair with covers in the same way, and a fill without a time or a symbol pairs with nothing.
    const Case cases[] = {
        {"buy Monday, sell Tuesday", {{"AAA", OrderSide::buy, kMonJan13}, {"AAA", OrderSide::sell, kTueJan14}}, 0},
        {"buy and sell Monday", {{"AAA", OrderSide::buy, kMonJan13}, {"AAA", OrderSide::sell, kMonJan13 + kHour}}, 1},
        {"sell first", {{"AAA", OrderSide::sell, kMonJan13}, {"AAA", OrderSide::buy, kMonJan13 + kHour}}, 1},
        {"twice round",
         {{"AAA", OrderSide::buy, kMonJan13}, {"AAA", OrderSide::sell, kMonJan13 + 1}, {"AAA", OrderSide::buy, kMonJan13 + 2},
          {"AAA", OrderSide::sell, kMonJan13 + 3}},
         2},
        {"two buys, one sell", {{"AAA", OrderSide::buy, kMonJan13}, {"AAA", OrderSide::buy, kMonJan13 + 1}, {"AAA", OrderSide::sell, kMonJan13 + 2}},
         1},
        {"short round trip", {{"AAA", OrderSide::sell_short, kMonJan13}, {"AAA", OrderSide::buy_to_cover, kMonJan13 + 1}}, 1},
        {"two symbols", {{"AAA", OrderSide::buy, kMonJan13}, {"BBB", OrderSide::sell, kMonJan13 + 1}}, 0},
        {"no time or symbol", {{"AAA", OrderSide::buy, 0}, {"AAA", OrderSide::sell, kMonJan13}, {"", OrderSide::buy, kMonJan13}}, 0},
        {"outside the window", {{"AAA", OrderSide::buy, kFriJan10 - 7 * 24 * kHour}, {"AAA", OrderSide::sell, kFriJan10 - 7 * 24 * kHour}}, 0},
        {"each date of the window",
         {{"AAA", OrderSide::buy, kFriJan10}, {"AAA", OrderSide::sell, kFriJan10}, {"AAA", OrderSide::buy, kMonJan13}, {"AAA", OrderSide::sell, kMonJan13},
          {"AAA", OrderSide::buy, kTueJan14}, {"AAA", OrderSide::sell, kTueJan14}},
         3},
    };
    // The count is taken at 11:00 on Tuesday January 14, so the window is January 7, 8, 10, 13 and
    // 14. The pair on January 3 falls before it and counts 0.
    for (const Case& c : cases) EXPECT_EQ(count_day_trades(c.records, kTueJan14 + kHour), c.expected) << c.name;
}

TEST(CountDayTrades, ADaylightSavingWeekCountsWholeDates) {
    // Fills late on the evening before the spring change and just after it.
    const std::int64_t friday_night = 1'741'409'940'000;  // Fri 2025-03-07 23:59 EST
    // 00:30 daylight time is 04:30 UTC. Read with Friday's winter offset it would be 23:30 on
    // Sunday, outside the business dates, and the BBB pair would be lost.
    const std::int64_t monday_early = 1'741'581'000'000;  // Mon 2025-03-10 00:30 EDT
    const std::vector<DayTradeRecord> records = {{"AAA", OrderSide::buy, friday_night},
                                                 {"AAA", OrderSide::sell, friday_night + 60'000},  // Saturday 00:00
                                                 {"BBB", OrderSide::buy, monday_early},
                                                 {"BBB", OrderSide::sell, monday_early + kHour}};
    // Only BBB counts. The AAA fills are one minute apart but lie on Friday and Saturday.
    EXPECT_EQ(count_day_trades(records, monday_early + 2 * kHour), 1);
}

TEST(CountDayTrades, APairAroundMidnightUtcCountsOnTheEasternDate) {
    // Monday 2025-01-13: 18:30 Eastern is 23:30 UTC, 19:30 Eastern is 00:30
    // UTC on Tuesday; 23:30 Eastern Monday and 00:30 Eastern Tuesday are one
    // UTC date but two Eastern dates.
    const std::int64_t monday_1830 = 1'736'811'000'000;
    const std::int64_t monday_1930 = 1'736'814'600'000;
    const std::int64_t monday_2330 = 1'736'829'000'000;
    const std::int64_t tuesday_0030 = 1'736'832'600'000;
    // Both pairs are counted from 10:00 on Tuesday, when Monday and Tuesday are both in the
    // window, so the 0 for the second pair comes from its two dates and not from the window's
    // edge.
    EXPECT_EQ(count_day_trades({{"AAA", OrderSide::buy, monday_1830}, {"AAA", OrderSide::sell, monday_1930}}, kTueJan14), 1);
    EXPECT_EQ(count_day_trades({{"AAA", OrderSide::buy, monday_2330}, {"AAA", OrderSide::sell, tuesday_0030}}, kTueJan14), 0);
}

TEST(SettlementTime, IsEightOClockOnTheNextBusinessDay) {
    struct Case {
        const char* name;
        std::int64_t sale;
        std::int64_t settles;
    };
    // Settlement is at 08:00 wall time, so the hours in between vary. A sale at 10:00 on a Friday
    // settles 70 hours later on an ordinary Monday, 69 hours later over the spring change and 71
    // over the autumn one.
    const Case cases[] = {
        {"Monday to Tuesday", kMonJan13, 1'736'859'600'000},
        {"Friday before a Monday holiday", 1'737'126'000'000, 1'737'464'400'000},
        {"Friday to Monday", 1'741'960'800'000, 1'742'212'800'000},
        {"the day before Thanksgiving", 1'764'187'200'000, 1'764'334'800'000},
        {"the day before Independence Day", 1'751'558'400'000, 1'751'889'600'000},
        {"Friday before the spring change", 1'741'359'600'000, 1'741'608'000'000},
        {"Friday before the autumn change", 1'761'919'200'000, 1'762'174'800'000},
        {"Saturday", 1'741'446'000'000, 1'741'608'000'000},
        {"Friday before Columbus Day to Tuesday", 1'760'104'800'000, 1'760'443'200'000},
        {"Columbus Day, a trading day, to Tuesday", 1'760'364'000'000, 1'760'443'200'000},
        {"Friday before Columbus Day 2026", 1'791'554'400'000, 1'791'892'800'000},
        {"the day before Veterans Day to the day after", 1'762'786'800'000, 1'762'952'400'000},
        {"23:59 before a Wednesday Veterans Day", 1'794'373'140'000, 1'794'488'400'000},
        {"Veterans Day itself to Thursday", 1'794'409'200'000, 1'794'488'400'000},
        {"Veterans Day on a Saturday: Friday settles", 1'699'542'000'000, 1'699'621'200'000},
        {"Veterans Day on a Saturday: Friday sale to Monday", 1'857'481'200'000, 1'857'733'200'000},
        {"Veterans Day on a Sunday: the Monday after is closed", 1'888'930'800'000, 1'889'269'200'000},
        {"year end to the first business day", 1'767'193'200'000, 1'767'358'800'000},
        {"year end before a Friday New Year's Day", 1'798'729'200'000, 1'799'067'600'000},
        {"the day before a Friday holiday to Monday", 1'751'551'200'000, 1'751'889'600'000},
        {"the day before Good Friday to Monday", 1'744'898'400'000, 1'745'236'800'000},
        {"no Eastern date", -5, -5 + 86'400'000},
        {"past the calendar", std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
    };
    // The last two cases have no calendar date to work from: -5 settles a plain 24 hours later,
    // while the largest 64-bit time must come back unchanged, since adding a day to it would
    // overflow.
    for (const Case& c : cases) EXPECT_EQ(settlement_time_ms(c.sale), c.settles) << c.name;
}

}  // namespace
}  // namespace kestrune
