/*
 * Covers the on-disk cache of earnings dates from text to rows and back, and the two steps that
 * keep the rows current. Reading yields rows or, when the file is unusable, none; merging puts
 * fresh rows over cached ones, pruning drops old ones, and writing uses a fixed layout. Row lists
 * are compared through keys_of, which checks their order as well as their content.
 */
#include "scout/earnings_cache.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/storage/file_io.h"
#include "scout/test_files.h"
#include "support/temp_dir.h"

namespace {

using kestrune::CalendarEvent;
using kestrune::testing::TempDir;
using kestrune::testing::write_text_file;

CalendarEvent cached(const std::string& symbol, const std::string& date, const std::string& when = "") {
    CalendarEvent row;
    row.symbol = symbol;
    row.date = date;
    row.when = when;
    row.kind = "EARNINGS";
    row.from_broker = true;
    return row;
}

std::vector<std::string> keys_of(const std::vector<CalendarEvent>& rows) {
    std::vector<std::string> keys;
    for (const CalendarEvent& row : rows) keys.push_back(row.symbol + "|" + row.date + "|" + row.when);
    return keys;
}

using Keys = std::vector<std::string>;

// Unfit entries such as the bare string, the empty symbol and 2025-2-1 are skipped one by one. The
// numeric date is different: rows before it are kept and LATE after it is lost. Symbols and when
// are upper-cased, and the date text stays whole, time included.
TEST(EarningsCache, ReadsObjectsWithADateAndASymbol) {
    TempDir dir;
    const std::string path = dir.str() + "/earnings.json";
    write_text_file(path, R"([{"date": "2025-01-30", "symbol": "aapl", "when": "amc"}, "2025-02-01",
                              {"date": "2025-02-01", "symbol": ""}, {"date": "2025-2-1", "symbol": "X"},
                              {"symbol": "NODATE"}, {"date": "2025-02-05T00:00", "symbol": "msft", "extra": 1},
                              {"date": 20250210, "symbol": "NVDA"}, {"date": "2025-02-11", "symbol": "LATE"}])");
    const std::vector<CalendarEvent> rows = kestrune::read_earnings_cache(path);
    EXPECT_EQ(keys_of(rows), (Keys{"AAPL|2025-01-30|AMC", "MSFT|2025-02-05T00:00|"}))
        << "the wrong type ends the reading";
    for (const CalendarEvent& row : rows) {
        EXPECT_TRUE(row.from_broker);
        EXPECT_EQ(row.kind, "EARNINGS");
    }
}

TEST(EarningsCache, UnreadableFilesGiveNoRows) {
    TempDir dir;
    const std::string path = dir.str() + "/earnings.json";
    // The 200000 open brackets nest deep enough to exhaust the stack of a plain recursive parser,
    // so the reader has to give up before that. The complete object fails because the top level
    // must be an array.
    for (const std::string& text : {std::string(""), std::string("[{\"date\": \"2025-01-30\", \"sym"),
                                    std::string(R"({"date": "2025-01-30", "symbol": "AAPL"})"), std::string("null"),
                                    std::string(200000, '[')}) {
        write_text_file(path, text);
        EXPECT_TRUE(kestrune::read_earnings_cache(path).empty()) << text.substr(0, 40);
    }
    EXPECT_TRUE(kestrune::read_earnings_cache(dir.str() + "/absent.json").empty());
    const std::string fifo = dir.str() + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
    // refuse it would hang here.
    EXPECT_TRUE(kestrune::read_earnings_cache(fifo).empty());
}

TEST(EarningsCache, WritesTheSameBytesWholeAndReadsThemBack) {
    TempDir dir;
    const std::string path = dir.str() + "/earnings.json";
    ASSERT_TRUE(kestrune::write_earnings_cache(path, {}));
    EXPECT_EQ(kestrune::read_whole_file(path).value(), "[]");

    // The date is cut to its first ten characters on writing, so the 16:05 does not come back.
    // kind and from_broker are not stored; the reader sets them itself.
    ASSERT_TRUE(kestrune::write_earnings_cache(
        path, {cached("AAPL", "2025-01-30T16:05", "AMC"), cached("MSFT", "2025-02-05", "")}));
    EXPECT_EQ(kestrune::read_whole_file(path).value(),
              "[\n {\n  \"date\": \"2025-01-30\",\n  \"symbol\": \"AAPL\",\n  \"when\": \"AMC\"\n },\n"
              " {\n  \"date\": \"2025-02-05\",\n  \"symbol\": \"MSFT\",\n  \"when\": \"\"\n }\n]");
    EXPECT_EQ(keys_of(kestrune::read_earnings_cache(path)), (Keys{"AAPL|2025-01-30|AMC", "MSFT|2025-02-05|"}));

    // Something other than a file in its place is left alone.
    const std::string fifo = dir.str() + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(kestrune::write_earnings_cache(fifo, {cached("AAPL", "2025-01-30")}));
}

// The earliest fresh AAPL date is 2025-01-30. Cached AAPL rows less than 21 days before it give
// way, and so does the later 2025-04-30. The lower-case aapl row, whose date cannot be read, goes
// as well. MSFT has no fresh row and keeps its own.
TEST(MergeEarningsRows, FreshDatesReplaceCachedOnesWithin21Days) {
    const std::vector<CalendarEvent> merged = kestrune::merge_earnings_rows(
        {cached("AAPL", "2025-01-28"), cached("AAPL", "2024-10-31"), cached("AAPL", "2025-04-30"),
         cached("aapl", "someday-xx"), cached("MSFT", "2025-01-29", "AMC"), cached("AAPL", "2025-01-09")},
        {cached("AAPL", "2025-01-30", "AMC"), cached("NVDA", "2025-02-26"), cached("AAPL", "2025-05-01")});
    EXPECT_EQ(keys_of(merged), (Keys{"AAPL|2024-10-31|", "AAPL|2025-01-09|", "AAPL|2025-01-30|AMC",
                                     "AAPL|2025-05-01|", "MSFT|2025-01-29|AMC", "NVDA|2025-02-26|"}))
        << "2024-10-31 and 2025-01-09 lie 21 days or more before the earliest fresh date and stay";
}

TEST(PrunePastEarnings, DropsRowsOverThirtyDaysOldOnlyWhenTodayIsADate) {
    const std::vector<CalendarEvent> rows{cached("A", "2024-12-15"), cached("B", "2024-12-16"),
                                          cached("C", "2025-02-01"), cached("D", "not a date")};
    // 2024-12-16 is exactly 30 days before today and stays, 2024-12-15 is 31 and goes, and a row
    // without a readable date goes too. If today itself cannot be read, nothing is dropped.
    EXPECT_EQ(keys_of(kestrune::prune_past_earnings(rows, "2025-01-15")), (Keys{"B|2024-12-16|", "C|2025-02-01|"}));
    EXPECT_EQ(kestrune::prune_past_earnings(rows, "no date").size(), 4u);
}

}  // namespace
