/*
 * Checks how an EventCalendar answers three questions about a symbol and a day: whether a minute
 * is blacked out, whether an event lies within three days, and whether earnings come before the
 * next session. Small builders make rows, calendar_of puts them through add_calendar_event, and
 * one table-driven test sends each case to the query it names. Minutes count from midnight, and -1
 * stands for no time. The day is passed as an argument, so no result depends on the clock.
 * Separate tests cover the day count to the next session, the clean-up of rows and the
 * EventLookups callables.
 */
#include "scout/event_calendar.h"
#include "scout/event_lookups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using kestrune::CalendarEvent;
using kestrune::EventCalendar;

// Leaves symbol empty, which makes the row concern the market rather than one ticker. With start
// or end left at -1, add_calendar_event fills in the window of the kind: CPI becomes 500 to 600. A
// full pair such as 0 and 1440 is kept.
CalendarEvent market_wide(const std::string& date, const std::string& kind, int start = -1, int end = -1) {
    CalendarEvent event;
    event.date = date;
    event.kind = kind;
    event.start_minute = start;
    event.end_minute = end;
    return event;
}

// A symbol ties the row to that ticker: an MSFT row gives AAPL neither a blackout nor a nearby
// event. The minutes stay unset because the timing of earnings is judged by `when`, BMO or AMC in
// either letter case.
CalendarEvent earnings(const std::string& symbol, const std::string& date, const std::string& when = "") {
    CalendarEvent event;
    event.date = date;
    event.kind = "EARNINGS";
    event.symbol = symbol;
    event.when = when;
    return event;
}

// Goes through add_calendar_event instead of filling rows directly, so the queries see upper-cased
// kinds and symbols and default windows. A row which that function rejects is simply absent;
// nothing fails here.
EventCalendar calendar_of(const std::vector<CalendarEvent>& rows) {
    EventCalendar calendar;
    for (const CalendarEvent& row : rows) kestrune::add_calendar_event(calendar, row);
    return calendar;
}

enum class Query { blackout, within_3_days, before_next_session };

// `today` may be text that is no date, to test that path. A `minute` of -1 asks without a time of
// day, and a CPI or BMO row dated today then blacks out although its window covers only part of
// the day.
struct QueryCase {
    const char* name;
    std::vector<CalendarEvent> rows;
    Query query;
    const char* symbol;
    const char* today;
    int minute;
    bool answer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QueryCase. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class CalendarQueries : public ::testing::TestWithParam<QueryCase> {};

// `minute` reaches only the blackout query; the other two work in whole days, so their table rows
// carry 0. A new Query value needs its own case here, otherwise `answer` stays false and rows
// expecting false would pass without asking the calendar.
TEST_P(CalendarQueries, AnswerAsTheDeskExpects) {
    const QueryCase& c = GetParam();
    const EventCalendar calendar = calendar_of(c.rows);
    bool answer = false;
    switch (c.query) {
        case Query::blackout: answer = calendar.in_event_blackout(c.symbol, c.today, c.minute); break;
        case Query::within_3_days: answer = calendar.event_within_3_days(c.symbol, c.today); break;
        case Query::before_next_session: answer = calendar.earnings_before_next_session(c.symbol, c.today); break;
    }
    EXPECT_EQ(answer, c.answer);
}

// Thursday the 16th is a session too, so from this day "tomorrow" and "next session" are the same
// date. Cases that need closed days in between start from 2025-01-10 or 2025-07-03.
const char* const kToday = "2025-01-15";  // a Wednesday
// The cpi cases hold only if the kind is upper-cased and then given its default window. Minute 500
// (08:20) is inside it, and 600 (10:00) is already outside.
const CalendarEvent kCpiToday = market_wide(kToday, "cpi");
// The end is exclusive, so it takes 1440 for the window to reach 1439, the last minute of the day.
const CalendarEvent kFomcAllDay = market_wide(kToday, "FOMC", 0, 1440);
// "start" 09:00 without an "end": the kind's default window, not 09:00 on.
const CalendarEvent kCpiStartOnly = market_wide(kToday, "CPI", 540, -1);

// Many cases sit in pairs on either side of a limit. Earnings today marked BMO black out until
// 570, the 09:30 open; AMC still holds at 1439 and counts as before the next session. From Friday
// 2025-01-10 that session is Monday the 13th: Monday BMO counts, as does a Saturday date, but
// Monday AMC comes too late. A `today` that is no date answers false to all three queries. The
// closing lambda makes test names, so each name must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CalendarQueries,
    ::testing::Values(
        QueryCase{"cpi_499", {kCpiToday}, Query::blackout, "AAPL", kToday, 499, false},
        QueryCase{"cpi_500", {kCpiToday}, Query::blackout, "AAPL", kToday, 500, true},
        QueryCase{"cpi_599", {kCpiToday}, Query::blackout, "AAPL", kToday, 599, true},
        QueryCase{"cpi_600", {kCpiToday}, Query::blackout, "AAPL", kToday, 600, false},
        QueryCase{"cpi_no_time", {kCpiToday}, Query::blackout, "AAPL", kToday, -1, true},
        QueryCase{"cpi_tomorrow", {market_wide("2025-01-16", "CPI")}, Query::blackout, "AAPL", kToday, 550, false},
        QueryCase{"fomc_all_day_open", {kFomcAllDay}, Query::blackout, "MSFT", kToday, 0, true},
        QueryCase{"fomc_all_day_close", {kFomcAllDay}, Query::blackout, "MSFT", kToday, 1439, true},
        QueryCase{"fomc_default_0930", {market_wide(kToday, "FOMC")}, Query::blackout, "MSFT", kToday, 570, false},
        QueryCase{"fomc_default_1400", {market_wide(kToday, "FOMC")}, Query::blackout, "MSFT", kToday, 840, true},
        QueryCase{"start_only_inside", {kCpiStartOnly}, Query::blackout, "AAPL", kToday, 510, true},
        QueryCase{"start_only_after", {kCpiStartOnly}, Query::blackout, "AAPL", kToday, 620, false},
        QueryCase{"bmo_569", {earnings("AAPL", kToday, "bmo")}, Query::blackout, "aapl", kToday, 569, true},
        QueryCase{"bmo_570", {earnings("AAPL", kToday, "BMO")}, Query::blackout, "AAPL", kToday, 570, false},
        QueryCase{"bmo_no_time", {earnings("AAPL", kToday, "BMO")}, Query::blackout, "AAPL", kToday, -1, true},
        QueryCase{"bmo_before_next", {earnings("AAPL", kToday, "BMO")}, Query::before_next_session, "AAPL", kToday,
                  0, false},
        QueryCase{"amc_open", {earnings("AAPL", kToday, "AMC")}, Query::blackout, "AAPL", kToday, 570, true},
        QueryCase{"amc_late", {earnings("AAPL", kToday, "AMC")}, Query::blackout, "AAPL", kToday, 1439, true},
        QueryCase{"amc_before_next", {earnings("AAPL", kToday, "amc")}, Query::before_next_session, "AAPL", kToday,
                  0, true},
        QueryCase{"tomorrow_blackout", {earnings("AAPL", "2025-01-16", "AMC")}, Query::blackout, "AAPL", kToday,
                  600, true},
        QueryCase{"tomorrow_bmo_next", {earnings("AAPL", "2025-01-16", "BMO")}, Query::before_next_session, "AAPL",
                  kToday, 0, true},
        QueryCase{"tomorrow_amc_next", {earnings("AAPL", "2025-01-16", "AMC")}, Query::before_next_session, "AAPL",
                  kToday, 0, false},
        QueryCase{"yesterday", {earnings("AAPL", "2025-01-14")}, Query::blackout, "AAPL", kToday, -1, false},
        QueryCase{"friday_monday_bmo", {earnings("AAPL", "2025-01-13", "BMO")}, Query::before_next_session, "AAPL",
                  "2025-01-10", 0, true},
        QueryCase{"friday_monday_amc", {earnings("AAPL", "2025-01-13", "AMC")}, Query::before_next_session, "AAPL",
                  "2025-01-10", 0, false},
        QueryCase{"friday_saturday", {earnings("AAPL", "2025-01-11")}, Query::before_next_session, "AAPL",
                  "2025-01-10", 0, true},
        QueryCase{"friday_tuesday", {earnings("AAPL", "2025-01-14", "BMO")}, Query::before_next_session, "AAPL",
                  "2025-01-10", 0, false},
        // July 4th falls on a Friday: the next session is Monday the 7th.
        QueryCase{"holiday_monday", {earnings("AAPL", "2025-07-07", "BMO")}, Query::before_next_session, "AAPL",
                  "2025-07-03", 0, true},
        QueryCase{"holiday_tuesday", {earnings("AAPL", "2025-07-08", "BMO")}, Query::before_next_session, "AAPL",
                  "2025-07-03", 0, false},
        QueryCase{"event_in_3", {market_wide("2025-01-18", "NFP")}, Query::within_3_days, "AAPL", kToday, 0, true},
        QueryCase{"event_in_4", {market_wide("2025-01-19", "NFP")}, Query::within_3_days, "AAPL", kToday, 0, false},
        QueryCase{"event_today", {market_wide(kToday, "NFP")}, Query::within_3_days, "AAPL", kToday, 0, true},
        QueryCase{"own_in_2", {earnings("AAPL", "2025-01-17")}, Query::within_3_days, "aapl", kToday, 0, true},
        QueryCase{"other_tomorrow_near", {earnings("MSFT", "2025-01-16")}, Query::within_3_days, "AAPL", kToday, 0,
                  false},
        QueryCase{"other_tomorrow_blackout", {earnings("MSFT", "2025-01-16")}, Query::blackout, "AAPL", kToday, 600,
                  false},
        QueryCase{"other_amc_next", {earnings("MSFT", kToday, "AMC")}, Query::before_next_session, "AAPL", kToday, 0,
                  false},
        QueryCase{"market_wide_never_earnings", {market_wide(kToday, "EARNINGS")}, Query::before_next_session,
                  "AAPL", kToday, 0, false},
        QueryCase{"today_no_date_blackout", {kCpiToday}, Query::blackout, "AAPL", "", -1, false},
        QueryCase{"today_no_date_near", {kCpiToday}, Query::within_3_days, "AAPL", "soon", 0, false},
        QueryCase{"today_no_date_next", {earnings("AAPL", kToday, "AMC")}, Query::before_next_session, "AAPL",
                  "2025-99-99", 0, false},
        QueryCase{"undated_row", {earnings("AAPL", "2025-13-45")}, Query::within_3_days, "AAPL", kToday, 0, false}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// The result is the number of calendar days to the next trading day. Friday 10 January gives 3, to
// Monday; Thursday 3 July gives 4, over the holiday and the weekend; 24 December gives 2, over
// Christmas Day. An impossible or empty date falls back to 1.
TEST(NextSessionHorizon, SkipsWeekendsAndHolidays) {
    EXPECT_EQ(kestrune::next_session_horizon("2025-01-15"), 1);
    EXPECT_EQ(kestrune::next_session_horizon("2025-01-10"), 3);
    EXPECT_EQ(kestrune::next_session_horizon("2025-07-03"), 4);
    EXPECT_EQ(kestrune::next_session_horizon("2025-12-24"), 2);
    EXPECT_EQ(kestrune::next_session_horizon("2025-02-31"), 1) << "no such day for the exchange calendar";
    EXPECT_EQ(kestrune::next_session_horizon(""), 1);
}

TEST(AddCalendarEvent, NormalisesCutsAndDrops) {
    EventCalendar calendar;
    // The time part is cut off and not turned into minutes: despite the 16:05, start_minute is
    // still -1 below.
    CalendarEvent row = earnings("msft", "2025-01-30T16:05:00");
    row.kind = "Fomc";
    row.when = "amc";
    kestrune::add_calendar_event(calendar, row);
    // The one-digit month does not fit the YYYY-MM-DD form. The row is dropped rather than
    // repaired, so three calls leave two rows.
    kestrune::add_calendar_event(calendar, earnings("AAPL", "2025-1-30"));
    kestrune::add_calendar_event(calendar, market_wide("2025-02-01", "gdp", 700, -1));
    ASSERT_EQ(calendar.size(), 2u);
    const CalendarEvent& kept = calendar.rows()[0];
    EXPECT_EQ(kept.date, "2025-01-30");
    EXPECT_EQ(kept.kind, "FOMC");
    EXPECT_EQ(kept.symbol, "MSFT");
    EXPECT_EQ(kept.when, "AMC");
    EXPECT_EQ(kept.start_minute, -1) << "a row with a symbol keeps its minutes";
    const CalendarEvent& gdp = calendar.rows()[1];
    // A start without an end is no window, so the 700 is discarded and both ends take the default.
    EXPECT_EQ(gdp.start_minute, 500);
    EXPECT_EQ(gdp.end_minute, 600);
    // Minute 900 tells the two readings apart: the FOMC window of 825 to 900 has just ended, while
    // AMC earnings black out the rest of the day.
    EXPECT_TRUE(calendar.in_event_blackout("msft", "2025-01-30", 900)) << "kind Fomc with a symbol is its earnings";
}

}  // namespace

namespace {

TEST(EventLookups, AskTheCalendarTheBookDecisionReads) {
    kestrune::EventCalendar calendar;
    kestrune::EventLookups empty = kestrune::event_lookups(calendar);
    EXPECT_FALSE(empty.any);

    kestrune::add_calendar_event(calendar, market_wide("2025-01-15", "CPI"));
    kestrune::add_calendar_event(calendar, earnings("AAPL", "2025-01-17", "AMC"));
    // Taken again now that the rows are in. The earlier object is not asked a second time, so
    // nothing here relies on it following later changes to the calendar.
    const kestrune::EventLookups lookups = kestrune::event_lookups(calendar);
    EXPECT_TRUE(lookups.any);
    EXPECT_TRUE(lookups.in_blackout("MSFT", "2025-01-15", 550));
    EXPECT_FALSE(lookups.in_blackout("MSFT", "2025-01-15", 700));
    // AAPL reports on the 17th, so the 16th is the day before and is blacked out even at 700,
    // outside the default CPI window. The lower-case symbol must match as well.
    EXPECT_TRUE(lookups.in_blackout("aapl", "2025-01-16", 700));
    EXPECT_TRUE(lookups.within_3_days("AAPL", "2025-01-16"));
    // Seen from the 16th, the CPI row is in the past and the other row belongs to AAPL, so nothing
    // is left for MSFT.
    EXPECT_FALSE(lookups.within_3_days("MSFT", "2025-01-16"));
}

}  // namespace
