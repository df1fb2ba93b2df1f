/*
 * Checks how parse_tradier_earnings_calendar turns a calendar reply into earnings rows and how it
 * reports trouble. The helpers item and entry build the JSON, and keys_of reduces the rows to
 * short text keys for comparison. Two results are kept apart throughout: json tells whether the
 * body parsed at all, while problem also reports valid JSON of an unexpected shape. In the second
 * case the rows read before the odd element are kept.
 */
#include "scout/tradier_earnings_reply.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_tradier.h"

namespace {

using kestrune::parse_tradier_earnings_calendar;
using kestrune::TradierEarningsReply;

// The fields that must be the same in each row are checked here, so the tests compare only symbol,
// date and timing. An empty last part, as in MSFT|2025-01-29|, means no timing was found.
std::vector<std::string> keys_of(const TradierEarningsReply& reply) {
    std::vector<std::string> keys;
    for (const kestrune::CalendarEvent& row : reply.rows) {
        EXPECT_TRUE(row.from_broker);
        EXPECT_EQ(row.kind, "EARNINGS");
        keys.push_back(row.symbol + "|" + row.date + "|" + row.when);
    }
    return keys;
}

using Keys = std::vector<std::string>;

// The arguments are pasted in without escaping, so they must not contain quotes or backslashes.
// Several entries are passed as one string joined by commas.
std::string item(const std::string& request, const std::string& entries) {
    return R"({"request": ")" + request + R"(", "type": "Symbol", "results": [{"type": "Company",
              "tables": {"corporate_calendars": [)" + entries + "]}}]}";
}

std::string entry(const std::string& event, const std::string& begin, const std::string& estimated) {
    return R"({"event": ")" + event + R"(", "begin_date_time": ")" + begin +
           R"(", "estimated_date_for_next_event": ")" + estimated + R"("})";
}

TEST(TradierEarningsReply, ReadsTimingFromTheEventWords) {
    const std::string body =
        "[" +
        item("aapl", entry("Apple Q4 Earnings Release Before Market Open", "2025-01-30", "2025-01-30") + "," +
                         entry("Apple Earnings Call After Close", "2025-04-30T16:30:00", "1970-01-01") + "," +
                         entry("Apple Earnings Call", "2025-07-30", "") + "," +
                         entry("Annual Meeting", "2025-02-25", "2025-02-25") + "," +
                         entry("Pre-Market earnings", "2025-10-30", "2025-11-02")) +
        "," + item("", entry("Earnings Release", "2025-01-01", "")) + "]";
    const TradierEarningsReply reply = parse_tradier_earnings_calendar(body);
    // The first entry has the same date twice and gives one row, while the last has two dates and
    // gives two, both with its BMO timing. The time after T is cut off, and 1970-01-01 and the
    // empty date add nothing. The annual meeting is no earnings event, and the item with an empty
    // request gives no row.
    EXPECT_EQ(keys_of(reply), (Keys{"AAPL|2025-01-30|BMO", "AAPL|2025-04-30|AMC", "AAPL|2025-07-30|",
                                    "AAPL|2025-10-30|BMO", "AAPL|2025-11-02|BMO"}));
    // Skipped entries are normal content, so they must not set a problem.
    EXPECT_EQ(reply.problem, "");
    EXPECT_TRUE(reply.json);
}

TEST(TradierEarningsReply, ReadsTheServiceFixtureAndSingleItems) {
    EXPECT_EQ(keys_of(parse_tradier_earnings_calendar(
                  kestrune::testing::FakeTradier::fixture("calendars.json"))),
              Keys{"AAPL|2024-07-30|"});
    // A single item may arrive as a bare object instead of a one-element array.
    EXPECT_EQ(keys_of(parse_tradier_earnings_calendar(item("MSFT", entry("Q2 Earnings", "2025-01-29", "")))),
              Keys{"MSFT|2025-01-29|"});
    // An empty body counts as a valid reply without events, unlike the broken bodies in the next
    // test.
    const TradierEarningsReply empty = parse_tradier_earnings_calendar("");
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_TRUE(empty.json);
    EXPECT_EQ(empty.problem, "");
}

TEST(TradierEarningsReply, ABodyThatIsNotJsonIsAFailure) {
    // The third body starts with a complete item, yet gives no row: the whole text has to parse
    // before any row is taken.
    for (const std::string& body : {std::string("<html>Bad Gateway</html>"), std::string("[{\"request\": \"AA"),
                                    item("AAPL", entry("Earnings", "2025-01-30", "")) + " trailing"}) {
        const TradierEarningsReply reply = parse_tradier_earnings_calendar(body);
        EXPECT_FALSE(reply.json) << body;
        EXPECT_TRUE(reply.rows.empty());
        EXPECT_NE(reply.problem, "");
    }
}

TEST(TradierEarningsReply, AnUnexpectedShapeKeepsTheRowsBeforeIt) {
    const std::string body = "[" + item("AAPL", entry("Earnings", "2025-01-30", "")) + R"(, {"request": 5}, )" +
                             item("MSFT", entry("Earnings", "2025-01-29", "")) + "]";
    const TradierEarningsReply reply = parse_tradier_earnings_calendar(body);
    // The numeric request ends the walk, so the valid MSFT item behind it is lost while the AAPL
    // row stays.
    EXPECT_EQ(keys_of(reply), Keys{"AAPL|2025-01-30|"});
    EXPECT_TRUE(reply.json);
    EXPECT_NE(reply.problem, "");

    const TradierEarningsReply entry_shape = parse_tradier_earnings_calendar(
        item("AAPL", entry("Earnings", "2025-01-30", "") + R"(, "text", )" + entry("Earnings", "2025-04-30", "")));
    // The same rule holds one level down: the bare text among the entries stops the reading, and
    // the April date after it is not reached.
    EXPECT_EQ(keys_of(entry_shape), Keys{"AAPL|2025-01-30|"});
    EXPECT_NE(entry_shape.problem, "");

    // Dates of another type are only skipped; so are odd results and tables.
    const TradierEarningsReply odd_dates = parse_tradier_earnings_calendar(
        R"([{"request": "AAPL", "results": [7, {"tables": null}, {"tables": {"corporate_calendars": [
             {"event": "Earnings Release", "begin_date_time": 20250130, "estimated_date_for_next_event": "2025-01-31"}]}}]},
            {"request": "MSFT", "results": {"not": "an array"}}, "AAPL"])");
    // The numeric begin date is skipped on its own, so the estimated date of the same entry still
    // gives a row. The 7, the null tables and the results object are passed over as well.
    EXPECT_EQ(keys_of(odd_dates), Keys{"AAPL|2025-01-31|"});
    EXPECT_NE(odd_dates.problem, "") << "the bare text item ends the walk";
}

}  // namespace
