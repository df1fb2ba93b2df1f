#include "market/alpaca/alpaca_stream_events.h"

#include <string>

#include <gtest/gtest.h>

#include "support/fake_alpaca.h"

namespace kestrune {
namespace {

using testing::alpaca_fixture;

constexpr std::int64_t kNow = 1'709'652'662'000;

TEST(AlpacaStreamEvents, DocumentedQuoteAndTradeBecomeUpdatesInOrder) {
    const AlpacaStreamMessage read = parse_alpaca_stream_message(alpaca_fixture("stream_events.json"), kNow);
    ASSERT_EQ(read.updates.size(), 2u);
    EXPECT_TRUE(read.errors.empty());
    const Quote& quote = read.updates[0];
    EXPECT_EQ(quote.symbol, "AAPL");
    EXPECT_EQ(quote.source, "quote");
    EXPECT_DOUBLE_EQ(quote.bid, 170.1);
    EXPECT_DOUBLE_EQ(quote.ask, 170.15);
    EXPECT_DOUBLE_EQ(quote.bid_size, 2);
    EXPECT_DOUBLE_EQ(quote.ask_size, 3);
    EXPECT_EQ(quote.updated_ms, 1'709'652'662'430);
    const Quote& trade = read.updates[1];
    EXPECT_EQ(trade.source, "trade");
    EXPECT_DOUBLE_EQ(trade.last, 170.12);
    EXPECT_DOUBLE_EQ(trade.last_size, 100);
    EXPECT_EQ(trade.updated_ms, 1'709'652'662'520);
}

TEST(AlpacaStreamEvents, SingleObjectsErrorsAndOtherKinds) {
    struct Case {
        std::string text;
        std::size_t updates;
        std::size_t errors;
    };
    const Case cases[] = {
        {R"({"T":"t","S":"A","p":1})", 1, 0},
        {alpaca_fixture("stream_auth_failed.json"), 0, 1},
        {R"([{"T":"subscription","quotes":["A"]},{"T":"b","S":"A"},{"T":"success","msg":"connected"}])", 0, 0},
        {R"([1,"x",null,[],{"T":5},{"T":"q","S":"A","bp":"abc"}])", 1, 0},
        {"", 0, 0},
        {"not json", 0, 0},
        {"[{\"T\":\"q\"", 0, 0},
        {"42", 0, 0},
        {"\xff\xfe", 0, 0},
    };
    for (const auto& c : cases) {
        const AlpacaStreamMessage read = parse_alpaca_stream_message(c.text, kNow);
        EXPECT_EQ(read.updates.size(), c.updates) << c.text;
        EXPECT_EQ(read.errors.size(), c.errors) << c.text;
    }
    const AlpacaStreamMessage untimed = parse_alpaca_stream_message(R"({"T":"q","S":"A","bp":1,"t":7})", kNow);
    ASSERT_EQ(untimed.updates.size(), 1u);
    EXPECT_EQ(untimed.updates[0].updated_ms, kNow);
}

// A stream thread reads every message into one record: each reading replaces
// all it held, also when the new message gives nothing or is not JSON.
TEST(AlpacaStreamEvents, ReadingIntoOneRecordReplacesWhatItHeld) {
    AlpacaStreamMessage read;
    read_alpaca_stream_message(R"([{"T":"q","S":"A","bp":1},{"T":"error","msg":"first"}])", 5, read);
    ASSERT_EQ(read.updates.size(), 1u);
    ASSERT_EQ(read.errors.size(), 1u);
    struct Case {
        const char* text;
        std::size_t updates;
        std::size_t errors;
    };
    for (const Case& next : {Case{R"([{"T":"t","S":"B","p":2},{"T":"t","S":"C","p":3}])", 2, 0},
                             Case{R"([{"T":"error","msg":"second"}])", 0, 1},
                             Case{R"([{"T":"q","S":"D","bp":4},{"T":"error","msg":"x"},)", 0, 0},
                             Case{R"({"T":"success","msg":"connected"})", 0, 0}}) {
        read_alpaca_stream_message(next.text, 5, read);
        EXPECT_EQ(read.updates.size(), next.updates) << next.text;
        EXPECT_EQ(read.errors.size(), next.errors) << next.text;
    }
    read_alpaca_stream_message(R"([{"T":"t","S":"B","p":2}])", 5, read);
    ASSERT_EQ(read.updates.size(), 1u);
    EXPECT_EQ(read.updates[0].symbol, "B");
    EXPECT_EQ(read.updates[0].last, 2);
    EXPECT_EQ(read.updates[0].source, "trade");
}

TEST(AlpacaAuthReply, ReadsTheDocumentedAnswers) {
    EXPECT_EQ(read_alpaca_auth_reply(alpaca_fixture("stream_authenticated.json")), AlpacaAuthReply::authenticated);
    EXPECT_EQ(read_alpaca_auth_reply(alpaca_fixture("stream_auth_failed.json")), AlpacaAuthReply::refused);
    EXPECT_EQ(read_alpaca_auth_reply(R"([{"T":"error","code":401,"msg":"not authenticated"}])"),
              AlpacaAuthReply::refused);
    EXPECT_EQ(read_alpaca_auth_reply(alpaca_fixture("stream_greeting.json")), AlpacaAuthReply::undecided);
    EXPECT_EQ(read_alpaca_auth_reply(""), AlpacaAuthReply::undecided);
}

TEST(AlpacaStreamMessages, CompactAndSorted) {
    EXPECT_EQ(alpaca_subscription_message("subscribe", {"AAPL", "MSFT"}),
              R"({"action":"subscribe","quotes":["AAPL","MSFT"],"trades":["AAPL","MSFT"]})");
    EXPECT_EQ(alpaca_auth_message("k", "s"), R"({"action":"auth","key":"k","secret":"s"})");
}

}  // namespace
}  // namespace kestrune
