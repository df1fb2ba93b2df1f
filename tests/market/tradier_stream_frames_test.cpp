/*
 * Checks the steps around the event parser: cutting received text into lines, reading the session
 * reply that gives the stream address and id, merging an update into a cached quote, and wording
 * the live status. The merge tests depend on order, since each call builds on what the previous
 * one left in the cached quote. No socket is opened; all input is written inline.
 */
#include "market/tradier/tradier_stream_frames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Views a string literal, so data() ends in a zero byte and can be used as a plain C string in the
// table below.
constexpr std::string_view kDefaultUrl = "wss://events.example.test/v1/markets/events";

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    // The callback gets a view into the text, so each line is copied into a string before it is
    // kept.
    for_each_stream_line(text, [&](StreamText line) { lines.emplace_back(line.text); });
    return lines;
}

TEST(TradierStreamLines, SplitsOnLfDroppingOneCrAtTheEndAndSkippingEmptyLines) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Only LF separates lines; a CR inside a line is data, and just one CR is dropped at a line's
    // end, so "A\r\r" leaves "A\r". A line that is empty after this is not reported. The zero byte
    // case gives its length of 5, because a string built from the bare literal would stop at "x".
    const std::vector<Case> cases = {
        {"A\r\nB\n\nC", {"A", "B", "C"}},
        {"A\rB\r\rC\r\n", {"A\rB\r\rC"}},
        {"A\r\r\nB\r", {"A\r", "B"}},
        {"\n\r\n\r", {}},
        {"", {}},
        {"only", {"only"}},
        {std::string("x\0y\nz", 5), {std::string("x\0y", 3), "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.text;
}

TEST(TradierStreamLines, EachLineKeepsTheRoomAfterIt) {
    const std::string text = "AB\r\nCD";
    std::vector<std::size_t> readable;
    for_each_stream_line(StreamText(text, 100), [&](StreamText line) { readable.push_back(line.readable); });
    // The first line starts with 100 readable bytes. "AB\r\n" uses 4 of them, so the second line
    // starts with 96.
    EXPECT_EQ(readable, (std::vector<std::size_t>{100, 96}));
}

TEST(TradierStreamSessionReply, ReadsUrlAndIdFromStreamOrRoot) {
    struct Case {
        const char* body;
        const char* url;  // nullptr: the reply fails
        const char* id;
    };
    const Case cases[] = {
        {R"({"stream":{"url":"wss://ws.example.test/v1/markets/events","sessionid":"c8638963-a6d4"}})",
         "wss://ws.example.test/v1/markets/events", "c8638963-a6d4"},
        {R"({"stream":{"url":"https://stream.example.test/v1/markets/events","sessionid":"abc"}})",
         kDefaultUrl.data(), "abc"},
        {R"({"url":"wss:/","sessionId":"root-id"})", kDefaultUrl.data(), "root-id"},
        {R"({"url":"ws://127.0.0.1:1/x","sessionid":"s"})", kDefaultUrl.data(), "s"},
        {R"({"stream":{"url":"wss://a.test","sessionid":null,"sessionId":"camel"}})", "wss://a.test", "camel"},
        {R"({"stream":{"url":"wss://a.test"}})", nullptr, nullptr},
        {R"({"stream":{"sessionid":""}})", nullptr, nullptr},
        {R"({"stream":{"sessionid":5}})", nullptr, nullptr},
        {R"({"stream":"null"})", nullptr, nullptr},
        {R"({"stream":{"sessionid":"s","url":["wss://a"]}})", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"<html>", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Result<TradierStreamSession> session = parse_tradier_stream_session(c.body, kDefaultUrl);
        // A null url marks a row that must fail, and a failure must also bring some text. The
        // continue keeps the null pointers out of the comparisons below.
        if (c.url == nullptr) {
            EXPECT_FALSE(session.ok()) << c.body;
            EXPECT_FALSE(session.error().empty()) << c.body;
            continue;
        }
        ASSERT_TRUE(session.ok()) << c.body << ": " << session.error();
        EXPECT_EQ(session->url, c.url) << c.body;
        EXPECT_EQ(session->session_id, c.id) << c.body;
    }
    EXPECT_EQ(parse_tradier_stream_session(R"({"stream":{}})", kDefaultUrl).error(), "No sessionid in stream session");
}

// Builds a stream update with only the fields the merge tests vary. The fixed time of 42 makes it
// easy to see that the merge copied it.
Quote update(std::string source, double bid, double ask, double last, double last_size = 0) {
    Quote q;
    q.symbol = "SPY";
    q.source = std::move(source);
    q.bid = bid;
    q.ask = ask;
    q.last = last;
    q.last_size = last_size;
    q.updated_ms = 42;
    return q;
}

TEST(TradierStreamMerge, ZeroesNeverOverwriteButTradeSizeAndSourceAlwaysFollow) {
    // These three members don't come with a stream update, so the merge must leave them alone;
    // they are checked again at the end.
    Quote cached;
    cached.description = "SPDR";
    cached.premarket_price = 540;
    cached.average_volume = 6e7;
    merge_stream_update(cached, update("trade", 0, 0, 547.36, 100));
    EXPECT_DOUBLE_EQ(cached.last, 547.36);
    EXPECT_DOUBLE_EQ(cached.last_size, 100);

    // Carries no last and no bid. Zero means "not sent" for prices, so the traded price of 547.36
    // must survive, but last_size is copied even when zero, or the old trade's 100 would appear to
    // belong to this quote.
    merge_stream_update(cached, update("quote", 0, 547.40, 0));
    EXPECT_EQ(cached.bid, 0);  // a zero bid is ignored
    EXPECT_DOUBLE_EQ(cached.ask, 547.40);
    EXPECT_DOUBLE_EQ(cached.last, 547.36);
    EXPECT_EQ(cached.last_size, 0);  // a quote after a trade resets the trade size
    EXPECT_EQ(cached.source, "quote");
    EXPECT_EQ(cached.updated_ms, 42);

    EXPECT_EQ(cached.description, "SPDR");
    EXPECT_EQ(cached.premarket_price, 540);
    EXPECT_EQ(cached.average_volume, 6e7);
}

TEST(TradierStreamMerge, SummaryDoesNotMoveALiveLast) {
    Quote cached;
    merge_stream_update(cached, update("summary", 0, 0, 544.51));
    EXPECT_DOUBLE_EQ(cached.last, 544.51);  // nothing better yet: the previous close
    merge_stream_update(cached, update("trade", 0, 0, 547.36, 10));
    // The same summary that filled an empty last above now meets a traded one and must not pull it
    // back to 544.51. The source still changes, so source alone doesn't tell where last came from.
    merge_stream_update(cached, update("summary", 0, 0, 544.51));
    EXPECT_DOUBLE_EQ(cached.last, 547.36);
    EXPECT_EQ(cached.source, "summary");
}

TEST(TradierStreamStatus, LiveTextCountsSymbols) {
    // Zero gets the same wording as any other count, with no special text for an empty list.
    EXPECT_EQ(tradier_stream_live_status(0), "stream live (0 symbols)");
    EXPECT_EQ(tradier_stream_live_status(12), "stream live (12 symbols)");
}

}  // namespace
}  // namespace kestrune
