/*
 * Checks how one line of the Tradier stream changes a Quote, which faults are reported for lines
 * that change nothing, and what the subscribe message looks like. Most tests go through read_line,
 * which parses into a copy of a starting quote and hands back the flag, the fault and the
 * resulting quote together. Event times are compared with kNow, the fallback when a line has no
 * usable date. The array test calls the parser directly, because it follows one quote across
 * several events.
 */
#include "market/tradier/tradier_stream_events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

// Later than the event times used below, so a test can tell whether a time came from the line or
// from this fallback.
constexpr std::int64_t kNow = 1'718'640'000'000;

// Bundles the return value and both output arguments of the parser, so a test can check them in
// any order.
struct LineOutcome {
    bool updated;
    TradierLineError error;
    Quote quote;
};

// The quote is taken by value: the parser writes to this copy, and the caller's own quote, such as
// a live one reused between checks, stays as it was.
LineOutcome read_line(std::string_view line, Quote quote = {}) {
    LineOutcome outcome;
    outcome.updated = parse_tradier_stream_line(line, quote, outcome.error, kNow);
    outcome.quote = quote;
    return outcome;
}

TEST(TradierStreamLine, QuoteEvent) {
    // Mixes a numeric bid with a text ask, and ends in CR LF, which must not count as bad JSON.
    LineOutcome out = read_line(
        R"({"type":"quote","symbol":"SPY","bid":547.35,"bidsz":12,"bidexch":"Q","biddate":"1718631000000",)"
        R"("ask":"547.37","asksz":7,"askexch":"P","askdate":"1718631000000"})"
        "\r\n");
    ASSERT_TRUE(out.updated) << out.error.text;
    EXPECT_EQ(out.quote.symbol, "SPY");
    EXPECT_EQ(out.quote.source, "quote");
    EXPECT_DOUBLE_EQ(out.quote.bid, 547.35);
    EXPECT_DOUBLE_EQ(out.quote.ask, 547.37);
    EXPECT_DOUBLE_EQ(out.quote.last, 547.36);  // the mid stands in for a missing last
    EXPECT_DOUBLE_EQ(out.quote.bid_size, 12);
    EXPECT_DOUBLE_EQ(out.quote.ask_size, 7);
    // A quote event carries biddate and askdate but no "date", and those two aren't used, so the
    // time falls back to kNow.
    EXPECT_EQ(out.quote.updated_ms, kNow);
}

TEST(TradierStreamLine, QuoteEventWithOneSideSetsNoLast) {
    // Averaging a bid of 0 with an ask of 10 would invent a price of 5, so a mid needs both sides
    // above zero.
    LineOutcome out = read_line(R"({"type":"quote","symbol":"X","bid":0,"ask":10})");
    ASSERT_TRUE(out.updated);
    EXPECT_EQ(out.quote.bid, 0);
    EXPECT_EQ(out.quote.ask, 10);
    EXPECT_EQ(out.quote.last, 0);
}

// A crossed book (bid above ask) has no mid: one of its sides is wrong.
TEST(TradierStreamLine, CrossedQuoteEventSetsNoLast) {
    // A plain average would give 150, a price neither side supports. The bid and ask are still
    // passed on as sent.
    LineOutcome out = read_line(R"({"type":"quote","symbol":"SPY","bid":200,"bidsz":1,"ask":100,"asksz":1})");
    ASSERT_TRUE(out.updated) << out.error.text;
    EXPECT_DOUBLE_EQ(out.quote.bid, 200);
    EXPECT_DOUBLE_EQ(out.quote.ask, 100);
    EXPECT_EQ(out.quote.last, 0);
}

TEST(TradierStreamLine, TradeEventsSetLastSizeAndVolume) {
    // The three types share one layout, and the type text itself becomes the source.
    for (const char* type : {"trade", "tradex", "timesale"}) {
        std::string line = std::string(R"({"type":")") + type +
                            R"(","symbol":"SPY","price":"547.36","size":"100","cvol":"3201443","date":1718631001000})";
        LineOutcome out = read_line(line);
        ASSERT_TRUE(out.updated) << type;
        EXPECT_EQ(out.quote.source, type);
        EXPECT_DOUBLE_EQ(out.quote.last, 547.36);
        EXPECT_DOUBLE_EQ(out.quote.last_size, 100);
        EXPECT_DOUBLE_EQ(out.quote.volume, 3201443);
        // A trade has a "date" of its own, which wins over kNow.
        EXPECT_EQ(out.quote.updated_ms, 1718631001000);
    }
}

TEST(TradierStreamLine, SummaryFillsOnlyAMissingLast) {
    const char* summary = R"({"type":"summary","symbol":"SPY","open":"545.0","prevClose":"544.51"})";
    // With no last yet, the previous close of 544.51 is taken, not the open of 545.0.
    EXPECT_DOUBLE_EQ(read_line(summary).quote.last, 544.51);
    Quote live;
    live.last = 547.0;
    EXPECT_DOUBLE_EQ(read_line(summary, live).quote.last, 547.0);
}

TEST(TradierStreamLine, EventTimeInSecondsOrMillisecondsAsNumberOrTextElseNow) {
    struct Case {
        const char* date;
        std::int64_t updated;
    };
    // Seconds are scaled up, so 1718631001 becomes 1718631001000. A result that isn't a plausible
    // event time gives kNow: 12 is far too small, and 9223372036854775807 fits the type but is far
    // too large. Text may have leading blanks and follows the same limits as a number.
    const Case cases[] = {
        {"1718631001000", 1718631001000},
        {"1718631001", 1718631001000},
        {"\"1718631001000\"", 1718631001000},
        {"\"1718631001\"", 1718631001000},
        {"\" 1718631001000\"", 1718631001000},
        {"12", kNow},
        {"\"12\"", kNow},
        {"-1718631001000", kNow},
        {"\"-1718631001000\"", kNow},
        {"1e300", kNow},
        {"\"99999999999999999999999\"", kNow},
        {"\"9223372036854775807\"", kNow},
        {"18446744073709551615", kNow},
        {"\"soon\"", kNow},
        {"null", kNow},
    };
    for (const auto& c : cases) {
        // The date is pasted in raw, so entries with escaped quotes become JSON text and the
        // others numbers or null.
        std::string line = std::string(R"({"type":"trade","symbol":"A","price":1,"date":)") + c.date + "}";
        EXPECT_EQ(read_line(line).quote.updated_ms, c.updated) << c.date;
    }
}

TEST(TradierStreamLine, RefusalsTheirFaultsAndTexts) {
    using enum TradierLineFault;
    struct Case {
        std::string line;
        TradierLineFault fault;
        std::string error;  // "*" for any non-empty text
    };
    // An empty array is no fault, yet it updates nothing. An error member is recognised before the
    // symbol and type are checked, or these events would be taken for a plain missing symbol.
    // Three of them repeat the texts of routine faults or come close to it, and must still carry
    // error_event.
    const std::vector<Case> cases = {
        {"   \r\n\n ", blank, "empty"},
        {"", blank, "empty"},
        {"[]", none, ""},
        {"5", not_object, "not an object"},
        {R"("quote")", not_object, "not an object"},
        {R"({"type":"quote","bid":1})", no_symbol, "no symbol"},
        {R"({"type":"quote","symbol":""})", no_symbol, "no symbol"},
        {R"({"symbol":"SPY"})", no_type, "no type"},
        {R"({"error":"session not found"})", error_event, "session not found"},
        {R"({"error":"no symbol"})", error_event, "no symbol"},
        {R"({"error":"empty"})", error_event, "empty"},
        {R"({"error":{"code":4}})", error_event, "stream error event"},
        {R"({"type":"quote","symbol":" \t "})", no_symbol, "no symbol"},
        {R"({"type":"quote","symbol":7})", not_text, "*"},
        {R"({"type":["quote"],"symbol":"A"})", not_text, "*"},
        {R"({"type":"quote","symbol":"SPY")", not_json, "*"},
        {"\xff\xfe{}", not_json, "*"},
    };
    for (const auto& c : cases) {
        LineOutcome out = read_line(c.line);
        EXPECT_FALSE(out.updated) << c.line;
        EXPECT_EQ(out.error.fault, c.fault) << c.line;
        // The star marks texts whose wording isn't fixed here; they only have to say something.
        if (c.error == "*") {
            EXPECT_FALSE(out.error.text.empty()) << c.line;
        } else {
            EXPECT_EQ(out.error.text, c.error) << c.line;
        }
    }
}

// Decided on the fault, never on the text: a broker's error event worded
// like a routine fault is still shown.
TEST(TradierStreamLine, OnlyRoutineFaultsAreQuiet) {
    using enum TradierLineFault;
    // The two loops together name all the faults used in these tests, so a new fault should be
    // added to one of them.
    for (TradierLineFault quiet : {none, blank, no_symbol, no_type}) EXPECT_TRUE(is_quiet_stream_fault(quiet));
    for (TradierLineFault loud : {not_json, not_object, not_text, error_event}) {
        EXPECT_FALSE(is_quiet_stream_fault(loud));
    }
}

TEST(TradierStreamLine, SymbolsAreTrimmedOfBlanks) {
    EXPECT_EQ(read_line(R"({"type":"quote","symbol":"  AAPL \t","bid":1,"ask":2})").quote.symbol, "AAPL");
}

TEST(TradierStreamLine, UnknownTypeStillNamesSymbolAndSource) {
    // The bid of 5 is not copied, since prices are read only for known types, but the line still
    // counts as an update.
    LineOutcome out = read_line(R"({"type":"heartbeat","symbol":"SPY","bid":5})");
    ASSERT_TRUE(out.updated);
    EXPECT_EQ(out.quote.source, "heartbeat");
    EXPECT_EQ(out.quote.bid, 0);
}

TEST(TradierStreamEvent, ArrayReadsEveryObjectIntoOneQuote) {
    Quote quote;
    TradierLineError error;
    // Objects are applied in order to the same quote. The trade names no symbol, so SPY stays from
    // the first object, and its price of 2.5 replaces the mid of (1 + 3) / 2 = 2. The bare 7 is
    // skipped without ending the array.
    EXPECT_TRUE(parse_tradier_stream_line(
        R"([{"type":"quote","symbol":"SPY","bid":1,"ask":3},7,{"type":"trade","price":2.5,"size":10},{"foo":1}])",
        quote, error, kNow));
    EXPECT_EQ(quote.symbol, "SPY");
    EXPECT_EQ(quote.source, "");  // the last object had no type
    EXPECT_DOUBLE_EQ(quote.last, 2.5);
    EXPECT_DOUBLE_EQ(quote.last_size, 10);
}

TEST(TradierSubscribePayload, CompactSortedAndDefaultsToSpy) {
    // The comparison is on exact text: no blanks, and keys in alphabetical order, which is how
    // nlohmann::json stores objects by default.
    EXPECT_EQ(tradier_subscribe_payload({"AAPL", "SPY"}, "c8638963-a6d4-4fb9-9bc6-e25fbd8c60c3"),
              R"({"filter":["quote","trade","summary","tradex"],"linebreak":true,)"
              R"("sessionid":"c8638963-a6d4-4fb9-9bc6-e25fbd8c60c3","symbols":["AAPL","SPY"]})");
    EXPECT_EQ(tradier_subscribe_payload({}, "s"),
              R"({"filter":["quote","trade","summary","tradex"],"linebreak":true,"sessionid":"s","symbols":["SPY"]})");
    // Quotes and backslashes stay inside their strings.
    EXPECT_EQ(json_parse(tradier_subscribe_payload({"A\",\"B"}, "x\\")).at("symbols").size(), 1u);
}

}  // namespace
}  // namespace kestrune
