/*
 * Checks how calendar rows are read from a JSON events file, joined with the broker's earnings and
 * chosen from several candidate files. The EventsFile tests write a text, load it and compare the
 * resulting rows, in order, as short strings. Loading replaces what the calendar held, which lets
 * one calendar serve several loads in a test. Merging keeps the rows of the events file and
 * exchanges only those of the broker. The desk loader takes the first file that yields rows and
 * then merges the earnings cache.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scout/earnings_refresher.h"
#include "scout/event_calendar.h"
#include "scout/test_files.h"
#include "support/temp_dir.h"

namespace {

using kestrune::CalendarEvent;
using kestrune::EventCalendar;
using kestrune::testing::TempDir;
using kestrune::testing::write_text_file;

// One row as "date kind symbol start end when" for compact comparisons.
std::string row_text(const CalendarEvent& row) {
    // Empty fields keep their separators: a row without a symbol has two spaces after the kind,
    // and one without `when` ends in a space. Expected strings must contain both.
    return row.date + " " + row.kind + " " + row.symbol + " " + std::to_string(row.start_minute) + " " +
           std::to_string(row.end_minute) + " " + row.when;
}

std::vector<std::string> rows_of(const EventCalendar& calendar) {
    std::vector<std::string> rows;
    for (const CalendarEvent& row : calendar.rows()) rows.push_back(row_text(row));
    return rows;
}

class EventsFile : public ::testing::Test {
protected:
    std::vector<std::string> load(const std::string& text) {
        write_text_file(path_, text);
        calendar_.load_events_file(path_);
        return rows_of(calendar_);
    }

    TempDir dir_;
    // Uses dir_, so it must be declared after it: members are initialised in order of declaration.
    std::string path_ = dir_.str() + "/events.json";
    EventCalendar calendar_;
};

using Rows = std::vector<std::string>;

// Items without a kind become FOMC, with the 825 to 900 window unless all_day widens it to 0 to
// 1440. Of the five items, the number, the null and the date without a day are skipped, and
// reading goes on past them.
TEST_F(EventsFile, AnArrayIsReadAsFomcDates) {
    EXPECT_EQ(load(R"(["2025-01-29", {"date": "2025-03-19", "all_day": true}, 7, null, "2025-05"])"),
              (Rows{"2025-01-29 FOMC  825 900 ", "2025-03-19 FOMC  0 1440 "}));
}

// The order is the reader's, not the text's: fomc, cpi, nfp, earnings, events. Member names are
// case-sensitive, so "FOMC" is passed over like "notes". "08:00" to "09:15" becomes 480 to 555.
// HOLIDAY, and EARNINGS without a symbol, have no default window and take the whole day.
TEST_F(EventsFile, AnObjectIsReadMemberByMemberInItsOrder) {
    EXPECT_EQ(load(R"({"events": [{"ymd": "2025-06-01", "kind": "holiday"}],
                       "earnings": [{"date": "2025-01-30 16:05", "symbol": "aapl", "when": "amc"}, "2025-02-02"],
                       "FOMC": ["2025-01-01"], "notes": "ignored",
                       "nfp": ["2025-02-07"], "cpi": [{"date": "2025-02-12", "start": "08:00", "end": "09:15"}],
                       "fomc": "not an array"})"),
              (Rows{"2025-02-12 CPI  480 555 ", "2025-02-07 NFP  500 600 ", "2025-01-30 EARNINGS AAPL -1 -1 AMC",
                    "2025-02-02 EARNINGS  0 1440 ", "2025-06-01 HOLIDAY  0 1440 "}));
}

// Unlike a stray number in the array, which is skipped, a field of the wrong type inside an object
// stops everything after it. In the first text the numeric date loses both the later 2025-04-30
// and the whole cpi member.
TEST_F(EventsFile, AWrongTypeEndsTheReadingAndKeepsEarlierRows) {
    EXPECT_EQ(load(R"({"fomc": ["2025-01-29", {"date": 20250319}, "2025-04-30"], "cpi": ["2025-02-12"]})"),
              (Rows{"2025-01-29 FOMC  825 900 "}));
    EXPECT_EQ(load(R"(["2025-01-29", {"date": "2025-03-19", "all_day": "yes"}])"), (Rows{"2025-01-29 FOMC  825 900 "}));
    EXPECT_EQ(load(R"(["2025-01-29", {"date": "2025-03-19", "start": 900}])"), (Rows{"2025-01-29 FOMC  825 900 "}));
    EXPECT_EQ(load(R"(["2025-01-29", {"date": "2025-03-19", "symbol": null}])"), (Rows{"2025-01-29 FOMC  825 900 "}));
    EXPECT_EQ(load(R"(["2025-01-29", {"date": "2025-03-19", "all_day": true, "start": 9}])"),
              (Rows{"2025-01-29 FOMC  825 900 ", "2025-03-19 FOMC  0 1440 "}))
        << "an all-day item never reads its times";
}

// Rows with a symbol show the parsed times unchanged: "24:00" is accepted as 1440, while "7:5",
// "07:60" and an hour too large for an int give -1. The PPI row has no symbol, so its lone start
// gives way to the default window. The last item has no date and is dropped.
TEST_F(EventsFile, KindsSymbolsDatesAndTimesAreNormalised) {
    EXPECT_EQ(load(R"([{"date": "2025-01-30", "kind": "Fomc", "symbol": "msft"},
                       {"date": "2025-02-31", "kind": "cpi"},
                       {"date": "2025-03-01", "kind": "x", "symbol": "A", "start": "24:00", "end": "7:5"},
                       {"date": "2025-03-02", "kind": "x", "symbol": "B", "start": "07:60", "end": "99999999999:00"},
                       {"date": "2025-03-03", "kind": "PPI", "start": "09:00"},
                       {"kind": "CPI"}])"),
              (Rows{"2025-01-30 FOMC MSFT -1 -1 ", "2025-02-31 CPI  500 600 ", "2025-03-01 X A 1440 -1 ",
                    "2025-03-02 X B -1 -1 ", "2025-03-03 PPI  500 600 "}));
    // Minute 600 lies outside the FOMC window of 825 to 900, so only the earnings reading can
    // answer true.
    EXPECT_TRUE(calendar_.in_event_blackout("MSFT", "2025-01-30", 600)) << "a symbol makes it earnings";
    EXPECT_TRUE(calendar_.event_within_3_days("ZZZ", "2025-02-28")) << "2025-02-31 is three days on";
}

// Covers empty, cut-off and non-JSON text as well as valid JSON that is neither array nor object.
// The 100000 nested brackets must be refused without exhausting the stack, as unbounded recursion
// would.
TEST_F(EventsFile, UnreadableFilesGiveNoRows) {
    for (const std::string& text :
         {std::string(""), std::string("{\"fomc\": [\"2025-01-29\""), std::string("FOMC 2025-01-29"),
          std::string("\"2025-01-29\""), std::string("42"), std::string("null"),
          "[" + std::string(100000, '[') + std::string(100000, ']') + "]"}) {
        EXPECT_EQ(load(text), Rows{}) << text.substr(0, 40);
    }
    EXPECT_EQ(load(R"(["2025-01-29"] trailing words)"), (Rows{"2025-01-29 FOMC  825 900 "}))
        << "text after the first value is ignored";

    // The calendar still holds the row from the load above, so this also shows that a missing file
    // clears it.
    calendar_.load_events_file(dir_.str() + "/absent.json");
    EXPECT_TRUE(calendar_.empty());
    const std::string fifo = dir_.str() + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
    // loader that waited would hang the test instead of failing it.
    calendar_.load_events_file(fifo);
    EXPECT_TRUE(calendar_.empty());
}

TEST(MergeBrokerEarnings, ReplacesBrokerRowsAndYieldsToEventsFileRows) {
    EventCalendar calendar;
    CalendarEvent own;
    own.date = "2025-01-30";
    own.symbol = "AAPL";
    own.kind = "EARNINGS";
    own.when = "BMO";
    kestrune::add_calendar_event(calendar, own);

    // Leaves from_broker unset; the merge itself marks the rows, as the last checks show.
    auto broker = [](const std::string& symbol, const std::string& date, const std::string& when) {
        CalendarEvent row;
        row.symbol = symbol;
        row.date = date;
        row.when = when;
        row.kind = "EARNINGS";
        return row;
    };
    // The first row matches the existing one only after its symbol is upper-cased and its date
    // cut, and then it is left out. The two MSFT rows share a day but differ in `when`, and both
    // stay.
    calendar.merge_broker_earnings({broker("aapl", "2025-01-30T00:00", "AMC"), broker("MSFT", "2025-01-29", "AMC"),
                                    broker("MSFT", "2025-01-29", "BMO")});
    EXPECT_EQ(rows_of(calendar), (Rows{"2025-01-30 EARNINGS AAPL -1 -1 BMO", "2025-01-29 EARNINGS MSFT -1 -1 AMC",
                                       "2025-01-29 EARNINGS MSFT -1 -1 BMO"}));
    // With the broker's AMC this would be true, since the report would fall between today's close
    // and the next open.
    EXPECT_FALSE(calendar.earnings_before_next_session("AAPL", "2025-01-30")) << "the events.json timing holds";

    calendar.merge_broker_earnings({broker("NVDA", "2025-02-26", "AMC")});
    EXPECT_EQ(rows_of(calendar), (Rows{"2025-01-30 EARNINGS AAPL -1 -1 BMO", "2025-02-26 EARNINGS NVDA -1 -1 AMC"}));
    // The AMC row for MSFT would have covered minute 600, so false proves that the second merge
    // removed it.
    EXPECT_FALSE(calendar.in_event_blackout("MSFT", "2025-01-29", 600)) << "replaced rows answer no more";
    EXPECT_TRUE(calendar.rows()[1].from_broker);
    EXPECT_FALSE(calendar.rows()[0].from_broker);
}

// Folders work with or without a closing slash and never give a double one. An empty program
// folder drops its entry instead of producing "/bin/events.json".
TEST(DeskCalendarFiles, TheWorkingFolderComesLast) {
    const kestrune::CalendarFiles files = kestrune::calendar_files("/data/", "/opt/kv/");
    EXPECT_EQ(files.events, (std::vector<std::string>{"/data/events.json", "/opt/kv/bin/events.json", "bin/events.json"}));
    EXPECT_EQ(files.earnings, "/data/earnings.json");
    EXPECT_EQ(kestrune::calendar_files("/data", "").events,
              (std::vector<std::string>{"/data/events.json", "bin/events.json"}));
}

// data.json is valid but holds no rows, so the search moves on: having rows decides, not existing.
// The return value is the path used, or an empty string if no candidate had rows; the earnings
// cache is merged even then.
TEST(DeskCalendarFiles, TheFirstFileWithRowsIsUsedThenTheCacheMerged) {
    TempDir dir;
    const kestrune::CalendarFiles files{{dir.str() + "/data.json", dir.str() + "/program.json", dir.str() + "/cwd.json"},
                                        dir.str() + "/earnings.json"};
    write_text_file(files.events[0], "[]");
    write_text_file(files.events[1], R"(["2025-01-29"])");
    write_text_file(files.events[2], R"(["2025-03-19"])");
    write_text_file(files.earnings, R"([{"date": "2025-01-30", "symbol": "aapl", "when": "amc"}])");
    EventCalendar calendar;
    EXPECT_EQ(kestrune::load_desk_calendar(calendar, files), files.events[1]);
    EXPECT_EQ(rows_of(calendar), (Rows{"2025-01-29 FOMC  825 900 ", "2025-01-30 EARNINGS AAPL -1 -1 AMC"}));

    // The same calendar is loaded again after each removal. The final comparison shows that no
    // FOMC row from an earlier load survives.
    std::remove(files.events[1].c_str());
    EXPECT_EQ(kestrune::load_desk_calendar(calendar, files), files.events[2]);
    std::remove(files.events[2].c_str());
    EXPECT_EQ(kestrune::load_desk_calendar(calendar, files), "");
    EXPECT_EQ(rows_of(calendar), (Rows{"2025-01-30 EARNINGS AAPL -1 -1 AMC"}));
}

}  // namespace
