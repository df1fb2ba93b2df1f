/*
 * Drives the earnings refresh end to end against a fake server, a temporary directory and
 * hand-moved clocks. A refresh sorts the symbols, asks for them in batches, merges what arrived
 * into the cached rows, prunes, writes the cache and hands the rows to the calendar; under Alpaca
 * it only rereads the files. The refresher's key marks the last complete refresh, and with a ten
 * minute throttle on steady_ it decides whether a call asks anything. The tests judge by request
 * counts, the key, the file text and the log.
 */
#include "scout/earnings_refresher.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/storage/file_io.h"
#include "market/tradier/tradier_client.h"
#include "scout/earnings_cache.h"
#include "scout/test_files.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"
#include "support/temp_dir.h"

namespace {

using kestrune::CalendarBroker;
using kestrune::CalendarEvent;
using kestrune::testing::FakeClock;
using kestrune::testing::FakeTradier;
using kestrune::testing::HttpReply;
using kestrune::testing::TempDir;
using kestrune::testing::write_text_file;

constexpr const char* kCalendars = "/beta/markets/fundamentals/calendars";
constexpr const char* kToday = "2025-01-27";

// Log lines on "ENGINE" written since the watch began.
class EngineLogWatch {
public:
    // The log is one instance for the whole process and may already hold lines of earlier tests,
    // so counting them first lets lines() skip them. The position stays right as long as the log
    // only grows while the watch lives.
    EngineLogWatch() : start_(kestrune::Log::instance().snapshot().size()) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        const auto entries = kestrune::Log::instance().snapshot();
        for (std::size_t i = start_; i < entries.size(); ++i) {
            if (entries[i].channel == "ENGINE") out.push_back(entries[i].text);
        }
        return out;
    }

private:
    std::size_t start_;
};

// Gives one element of the reply array, so callers add the outer brackets. The expected rows take
// their date from begin_date_time; the fixed 1970-01-01 should not turn up in them.
std::string calendar_item(const std::string& symbol, const std::string& event, const std::string& date) {
    return R"({"request": ")" + symbol + R"(", "type": "Symbol", "results": [{"type": "Company", "tables":
             {"corporate_calendars": [{"event": ")" + event + R"(", "begin_date_time": ")" + date +
           R"(", "estimated_date_for_next_event": "1970-01-01"}]}}]})";
}

HttpReply json_reply(const std::string& body) {
    HttpReply reply = HttpReply::text(200, body);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

// The symbols a corporate-calendars request asked for, as the server read them.
std::vector<std::string> requested_symbols(const kestrune::testing::RecordedRequest& request) {
    const std::string prefix = "symbols=";
    EXPECT_TRUE(request.query.starts_with(prefix)) << request.query;
    std::string list = request.query.substr(prefix.size());
    // The commas arrive percent-encoded, so they are put back before the list is split.
    for (std::size_t at = list.find("%2C"); at != std::string::npos; at = list.find("%2C")) list.replace(at, 3, ",");
    std::vector<std::string> symbols;
    std::size_t start = 0;
    for (std::size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        symbols.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    symbols.push_back(list.substr(start));
    return symbols;
}

std::vector<std::string> keys_of(const std::vector<CalendarEvent>& rows) {
    std::vector<std::string> keys;
    for (const CalendarEvent& row : rows) keys.push_back(row.symbol + "|" + row.date + "|" + row.when);
    return keys;
}

class EarningsRefresherTest : public ::testing::Test {
protected:
    // The default answer is an empty array, which counts as a reply that succeeded: a test that
    // scripts nothing still gets its key stored.
    EarningsRefresherTest() { fake_.reply(std::string("GET"), kCalendars, json_reply("[]")); }

    kestrune::TradierEndpoints endpoints() const {
        return kestrune::TradierEndpoints{fake_.production_url(), fake_.sandbox_url(), "wss://127.0.0.1:1"};
    }
    void refresh(const std::vector<std::string>& symbols, const std::string& today = kToday,
                 CalendarBroker broker = CalendarBroker::tradier) {
        refresher_.refresh(calendar_, symbols, today, broker, fetch_);
    }
    std::size_t calendar_requests() const { return fake_.requests_to(kCalendars).size(); }
    // The marker text tells a file that cannot be read from one that holds an empty list.
    std::string cache_text() const {
        const kestrune::Result<std::string> text = kestrune::read_whole_file(files_.earnings);
        return text.ok() ? text.value() : std::string("<none>");
    }

    // Members are built in the order they are declared, and later ones depend on it: client_ takes
    // the URLs of fake_ through endpoints(), files_ needs the path of dir_, and refresher_ takes
    // files_ and steady_. Moving a user above what it uses would reach an object not yet built.
    TempDir dir_;
    FakeTradier fake_;
    FakeClock wall_;
    FakeClock steady_{5'000};
    kestrune::TradierClient client_{FakeTradier::kToken, true, endpoints(), wall_, steady_};
    kestrune::EarningsFetch fetch_ = kestrune::tradier_earnings_fetch(client_);
    kestrune::CalendarFiles files_ = kestrune::calendar_files(dir_.str(), "");
    kestrune::EarningsRefresher refresher_{files_, steady_};
    kestrune::EventCalendar calendar_;
};

std::vector<std::string> numbered_symbols(int count) {
    std::vector<std::string> symbols;
    // Counting down gives a list that is not in byte order, so a missing sort would show.
    for (int i = count; i > 0; --i) symbols.push_back("S" + std::to_string(i));
    return symbols;
}

TEST_F(EarningsRefresherTest, SixtySymbolsGoInBatchesOf25InByteOrder) {
    const std::vector<std::string> symbols = numbered_symbols(60);
    refresh(symbols);
    const auto requests = fake_.requests_to(kCalendars);
    ASSERT_EQ(requests.size(), 3u);
    // Byte order puts S10 before S2, so the batches do not follow the numbers. Sixty symbols make
    // 25, 25 and 10.
    std::vector<std::string> sorted = symbols;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(requested_symbols(requests[0]), std::vector<std::string>(sorted.begin(), sorted.begin() + 25));
    EXPECT_EQ(requested_symbols(requests[1]), std::vector<std::string>(sorted.begin() + 25, sorted.begin() + 50));
    EXPECT_EQ(requested_symbols(requests[2]), std::vector<std::string>(sorted.begin() + 50, sorted.end()));
    EXPECT_EQ(refresher_.key().substr(0, 17), "2025-01-27,S1,S10");
}

TEST_F(EarningsRefresherTest, TheSameDateAndSymbolsAskNothingAgain) {
    refresh({"MSFT", "AAPL"});
    ASSERT_EQ(calendar_requests(), 1u);
    EXPECT_EQ(refresher_.key(), "2025-01-27,AAPL,MSFT");
    // An hour is well past the ten minute throttle, so it is the unchanged key that stops the
    // second request. The key holds the symbols sorted, which is why their order in the call does
    // not matter.
    steady_.advance(3'600'000);
    refresh({"AAPL", "MSFT"});
    EXPECT_EQ(calendar_requests(), 1u);
}

TEST_F(EarningsRefresherTest, ANewSymbolWaitsTenMinutesAfterTheLastAttempt) {
    refresh({"AAPL"});
    steady_.advance(3 * 60'000);
    refresh({"AAPL", "MSFT"});
    EXPECT_EQ(calendar_requests(), 1u);
    // 3 minutes plus 7 minutes less a millisecond falls just short of ten, and one more
    // millisecond reaches it. The refused calls in between do not restart the wait.
    steady_.advance(7 * 60'000 - 1);
    refresh({"AAPL", "MSFT"});
    EXPECT_EQ(calendar_requests(), 1u);
    steady_.advance(1);
    refresh({"AAPL", "MSFT"});
    EXPECT_EQ(calendar_requests(), 2u);
    refresh({"AAPL", "MSFT"}, "2025-01-28");
    EXPECT_EQ(calendar_requests(), 2u) << "a new date waits for the throttle too";
}

TEST_F(EarningsRefresherTest, FailedBatchesMergeWhatArrivedAndAreAskedAgain) {
    write_text_file(files_.earnings, R"([{"date": "2025-01-28", "symbol": "S1", "when": ""},
                                         {"date": "2025-01-29", "symbol": "S40", "when": "BMO"}])");
    // In byte order S1 is in the first batch and S40 in the second, so S1's reply arrives and
    // S40's fails. A fourth request in the same pass would bring S40's 2025-02-03, and the checks
    // on the count and the cache would show it.
    fake_.reply_in_turn("GET", kCalendars,
                        {json_reply("[" + calendar_item("S1", "Q4 Earnings Release After Close", "2025-01-30") + "]"),
                         FakeTradier::server_error(), FakeTradier::server_error(),
                         json_reply("[" + calendar_item("S40", "Earnings Call", "2025-02-03") + "]")});
    const EngineLogWatch log;
    const std::vector<std::string> symbols = numbered_symbols(60);
    refresh(symbols);
    EXPECT_EQ(calendar_requests(), 3u);
    EXPECT_EQ(keys_of(kestrune::read_earnings_cache(files_.earnings)),
              (std::vector<std::string>{"S1|2025-01-30|AMC", "S40|2025-01-29|BMO"}))
        << "S1's fresh date replaces its cached one; S40's request failed and its row stays";
    // S40 reports before the open on 2025-01-29 and S1 after the close on 2025-01-30, so each
    // report falls between the close of the date asked about and the next session.
    EXPECT_TRUE(calendar_.earnings_before_next_session("S40", "2025-01-28"));
    EXPECT_TRUE(calendar_.earnings_before_next_session("S1", "2025-01-30"));
    EXPECT_EQ(refresher_.key(), "") << "a partial refresh is no refresh";
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Earnings calendar: 2 report dates cached, 2 in the next 14 days"),
              lines.end());

    steady_.advance(10 * 60'000);
    refresh(symbols);
    // All three batches go out again, the one that succeeded included, because the key is kept for
    // the whole list and not per batch.
    EXPECT_EQ(calendar_requests(), 6u) << "asked again ten minutes later";
}

TEST_F(EarningsRefresherTest, ABodyThatIsNotJsonFailsItsBatch) {
    write_text_file(files_.earnings, "[]");
    fake_.reply("GET", kCalendars, json_reply("<html>maintenance</html>"));
    const EngineLogWatch log;
    // The reply has status 200, so it takes parsing the body to tell that the batch failed.
    refresh({"AAPL"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Earnings calendar unavailable (calendars reply is not JSON) - only events.json "
                               "earnings apply"});
    EXPECT_EQ(refresher_.key(), "");
    EXPECT_EQ(cache_text(), "[]") << "nothing was written";
}

TEST_F(EarningsRefresherTest, WithoutATokenNothingIsAsked) {
    client_.set_credentials("", true);
    const EngineLogWatch log;
    // Thirty symbols would make two batches, yet a single line is logged and no cache file
    // appears.
    refresh(numbered_symbols(30));
    EXPECT_EQ(calendar_requests(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Earnings calendar unavailable (No Tradier token for the earnings "
                                                    "calendar) - only events.json earnings apply"});
    EXPECT_EQ(cache_text(), "<none>");
}

TEST_F(EarningsRefresherTest, NoSymbolsOrNoDateDoNothing) {
    refresh({});
    // 2025-01 is no full date, so the symbol given with it is not asked about.
    refresh({"AAPL"}, "2025-01");
    EXPECT_EQ(calendar_requests(), 0u);
}

// The row of 2025-01-05 has to pass both rules: it is 25 days before the fresh date, beyond the
// reach of a replacement, and 22 days before today, within the 30 that pruning keeps. The file and
// the calendar must end up with the same rows.
TEST_F(EarningsRefresherTest, WritesTheMergedCacheAndReplacesTheBrokerRows) {
    write_text_file(files_.earnings, R"([{"date": "2025-01-05", "symbol": "AAPL", "when": "AMC"},
                                         {"date": "2025-01-28", "symbol": "AAPL", "when": "AMC"},
                                         {"date": "2024-11-20", "symbol": "OLD", "when": ""}])");
    fake_.reply("GET", kCalendars,
                json_reply("[" + calendar_item("AAPL", "Apple Q1 Earnings Release After Market Close", "2025-01-30") +
                           "]"));
    refresh({"AAPL"});
    EXPECT_EQ(cache_text(),
              "[\n {\n  \"date\": \"2025-01-05\",\n  \"symbol\": \"AAPL\",\n  \"when\": \"AMC\"\n },\n"
              " {\n  \"date\": \"2025-01-30\",\n  \"symbol\": \"AAPL\",\n  \"when\": \"AMC\"\n }\n]")
        << "2025-01-05 lies 25 days before the fresh date and stays, 2025-01-28 is replaced, and OLD lies over "
           "30 days back and is dropped";
    EXPECT_EQ(keys_of(calendar_.rows()), (std::vector<std::string>{"AAPL|2025-01-05|AMC", "AAPL|2025-01-30|AMC"}));
    EXPECT_EQ(refresher_.key(), "2025-01-27,AAPL");
}

TEST_F(EarningsRefresherTest, AlpacaReloadsTheFilesAndSaysSoOnce) {
    write_text_file(dir_.str() + "/events.json", "[]");
    write_text_file(files_.earnings, R"([{"date": "2025-01-30", "symbol": "AAPL", "when": "AMC"}])");
    const EngineLogWatch log;
    refresh({"AAPL"}, kToday, CalendarBroker::alpaca);
    // The repeated pass adds no log line. The events file is there but holds an empty list, and
    // that is logged as none read.
    refresh({"AAPL"}, kToday, CalendarBroker::alpaca);
    EXPECT_EQ(calendar_requests(), 0u);
    EXPECT_EQ(keys_of(calendar_.rows()), std::vector<std::string>{"AAPL|2025-01-30|AMC"});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Events calendar: no events file read",
                                                     "Earnings calendar uses events.json while Alpaca is the broker."}));

    // A bare date string is a valid event entry. The files now hold something new, so the reading
    // is logged again, while the sentence about Alpaca does not follow it a second time.
    write_text_file(dir_.str() + "/events.json", R"(["2025-01-29"])");
    refresh({"AAPL"}, kToday, CalendarBroker::alpaca);
    EXPECT_EQ(calendar_.size(), 2u) << "every pass reads the files again";
    EXPECT_EQ(log.lines().back(), "Events calendar: read " + dir_.str() + "/events.json");
}

TEST(EarningsRefresherAlpaca, WithoutEarningsItSaysThereIsNothingToRead) {
    TempDir dir;
    FakeClock steady;
    kestrune::EarningsRefresher refresher(kestrune::calendar_files(dir.str(), ""), steady);
    kestrune::EventCalendar calendar;
    const EngineLogWatch log;
    // The Alpaca path asks the broker for nothing, so an empty EarningsFetch is enough and the
    // test sets up neither server nor client.
    refresher.refresh(calendar, {"AAPL"}, kToday, CalendarBroker::alpaca, kestrune::EarningsFetch{});
    EXPECT_EQ(log.lines().back(), "No earnings dates loaded. Swing flatten has nothing to read on Alpaca.");
}

}  // namespace
