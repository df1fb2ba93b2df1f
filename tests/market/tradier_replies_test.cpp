/*
 * Checks how recorded and hand-written Tradier replies are turned into quotes, bars, securities,
 * symbol matches, expirations and option chain figures. Recorded bodies come from disk through
 * tradier_fixture, while odd shapes are written inline as raw strings. The quote, securities,
 * expiration and chain parsers take the body text, whereas the bar, single-quote and contract
 * parsers take JSON already read by json_parse. The time is passed in as kNow, so results don't
 * depend on the clock. The two parameterized suites run one test body per recorded file, and the
 * tables in the other tests cover fallbacks and refusals.
 */
#include "market/tradier/tradier_replies.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "tradier_replies_fixtures.h"

namespace kestrune {
namespace {

using testing::tradier_fixture;

// Milliseconds since the epoch, 2024-06-17 16:00 UTC. The quote parsers take it as an argument and
// must stamp it unchanged into updated_ms.
constexpr std::int64_t kNow = 1'718'640'000'000;

nlohmann::json fixture_json(const std::string& name) { return json_parse(tradier_fixture(name)); }

// ---- quotes ----------------------------------------------------------------

struct QuoteCase {
    // File name relative to tests/fixtures/tradier/; a name that can't be opened throws, which
    // fails that case.
    const char* fixture;
    std::vector<std::string> symbols;
    // Runs parallel to symbols and must have the same length, because the test indexes both with
    // one counter.
    std::vector<double> lasts;
    const char* error;  // "" when the reply reads whole
};

// Carries no state of its own; it exists so that TEST_P can receive a QuoteCase through GetParam.
class TradierQuotesFixture : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(TradierQuotesFixture, ReadsEveryQuoteInReplyOrder) {
    const QuoteCase& c = GetParam();
    TradierQuotesReply reply = parse_tradier_quotes(tradier_fixture(c.fixture), kNow);
    // Only emptiness is compared, so the "error" in a case stands for any non-empty text and the
    // parser's wording can change freely.
    EXPECT_EQ(reply.error.empty(), std::string(c.error).empty()) << reply.error;
    // Must be an ASSERT: after a size mismatch the loop would index past the end of the shorter
    // vector.
    ASSERT_EQ(reply.quotes.size(), c.symbols.size());
    for (std::size_t i = 0; i < c.symbols.size(); ++i) {
        EXPECT_EQ(reply.quotes[i].symbol, c.symbols[i]);
        EXPECT_DOUBLE_EQ(reply.quotes[i].last, c.lasts[i]) << c.symbols[i];
        EXPECT_EQ(reply.quotes[i].source, "quote");
        EXPECT_EQ(reply.quotes[i].updated_ms, kNow);
        // These replies are snapshots and not trades, so the size of the last trade stays zero.
        EXPECT_EQ(reply.quotes[i].last_size, 0);
    }
}

// Each row becomes a separate test, so a failure in one recording doesn't hide the others. In the
// first row NEWCO has no last of its own and 10.1 is the mid of its bid and ask.
INSTANTIATE_TEST_SUITE_P(
    RecordedReplies, TradierQuotesFixture,
    ::testing::Values(
        // Numbers as strings, a null last that falls to the mid.
        QuoteCase{"quotes_array.json", {"AAPL", "SPY", "NEWCO"}, {208.14, 547.36, 10.1}, ""},
        // A present last of 0 ends the key search; the pre-market price fills in.
        QuoteCase{"quotes_single.json", {"MSFT"}, {100.9}, ""},
        // A numeric symbol fails the reply; the quote before it is kept.
        QuoteCase{"quotes_bad_symbol.json", {"AAPL"}, {208.14}, "error"}));

// Complements the parameterized suite, which looks at symbol, last, source, time and last_size but
// not at the remaining members.
TEST(TradierQuotes, CarriesEveryMemberOfTheReply) {
    TradierQuotesReply reply = parse_tradier_quotes(tradier_fixture("quotes_array.json"), kNow);
    // Stops the test before quotes[0] and quotes[1] are read from a shorter vector.
    ASSERT_EQ(reply.quotes.size(), 3u);
    const Quote& aapl = reply.quotes[0];
    EXPECT_EQ(aapl.description, "Apple Inc");
    EXPECT_DOUBLE_EQ(aapl.bid, 208.13);
    EXPECT_DOUBLE_EQ(aapl.ask, 208.15);
    EXPECT_DOUBLE_EQ(aapl.volume, 45103284);
    EXPECT_DOUBLE_EQ(aapl.average_volume, 55621321);
    EXPECT_DOUBLE_EQ(aapl.bid_size, 3);
    EXPECT_DOUBLE_EQ(aapl.ask_size, 4);
    const Quote& spy = reply.quotes[1];
    EXPECT_DOUBLE_EQ(spy.bid_size, 12);
    EXPECT_DOUBLE_EQ(spy.average_volume, 62000000);
}

TEST(TradierQuotes, EmptyOrAbsentQuotesAreNoQuotesWithoutError) {
    // All four bodies are valid JSON, even the top-level array, so "nothing quoted" must stay
    // distinct from "could not be read".
    for (const char* body : {R"({"quotes":null})", R"({})", R"({"quotes":{"quote":null}})", R"([1,2])"}) {
        TradierQuotesReply reply = parse_tradier_quotes(body, kNow);
        EXPECT_TRUE(reply.quotes.empty()) << body;
        EXPECT_TRUE(reply.error.empty()) << body;
    }
}

TEST(TradierQuotes, BodyThatIsNotJsonIsAnError) {
    // The third body is cut off in the middle of an element. Nothing from it may be kept, unlike a
    // whole reply with a bad symbol, where the earlier quotes survive.
    for (const char* body : {"", "<html>502</html>", R"({"quotes":{"quote":[{"symbol":"A")"}) {
        TradierQuotesReply reply = parse_tradier_quotes(body, kNow);
        EXPECT_TRUE(reply.quotes.empty());
        EXPECT_FALSE(reply.error.empty()) << body;
    }
}

struct QuoteFallbackCase {
    const char* element;
    double last;
};

TEST(TradierQuote, LastFallsBackInOrder) {
    // A last that is null or not a finite number lets the search go on to close and then
    // prevclose. A last of 0 is a present number and ends that search, so the first row skips
    // close 101.5 and takes open 99. With bid 10 and ask 10.2 the result is the mid, (10 + 10.2) /
    // 2 = 10.1, but an ask of 0 gives no mid and last stays 0.
    const QuoteFallbackCase cases[] = {
        {R"({"symbol":"A","last":0,"close":101.5,"open":99})", 99},
        {R"({"symbol":"A","last":null,"close":101.5})", 101.5},
        {R"({"symbol":"A","last":"12.5","close":3})", 12.5},
        {R"({"symbol":"A","last":"n/a","close":3})", 3},
        {R"({"symbol":"A","last":0,"bid":10,"ask":10.2})", 10.1},
        {R"({"symbol":"A","last":0,"bid":10,"ask":0,"open":0})", 0},
        {R"({"symbol":"A","last":"nan","close":"inf","prevclose":7})", 7},
        {R"({"symbol":"A","last":1e400})", 0},
    };
    for (const auto& c : cases) {
        nlohmann::json element = json_parse(c.element);
        // json_parse reports failure through a discarded value. Only a row expecting 0 can pass
        // this branch, so a typing mistake in another row's JSON still fails the test.
        if (element.is_discarded()) {
            EXPECT_EQ(c.last, 0) << c.element;  // a number beyond a double is not JSON here
            continue;
        }
        Result<Quote> quote = parse_tradier_quote(element, kNow);
        // The quote is dereferenced next, which needs a successful result.
        ASSERT_TRUE(quote.ok()) << c.element;
        EXPECT_DOUBLE_EQ(quote->last, c.last) << c.element;
    }
}

TEST(TradierQuote, RefusesElementsOfTheWrongKind) {
    // Covers an element that isn't an object, and text members holding another kind. A description
    // of 5 refuses the whole quote instead of being dropped quietly.
    for (const char* element : {R"("AAPL")", R"(null)", R"({"symbol":["A"]})", R"({"symbol":"A","description":5})"}) {
        EXPECT_FALSE(parse_tradier_quote(json_parse(element), kNow).ok()) << element;
    }
}

// ---- bars ------------------------------------------------------------------

struct BarsCase {
    const char* fixture;
    // Expected milliseconds since the epoch, one per kept row. A row whose time can't be read is
    // kept with 0, not dropped.
    std::vector<std::int64_t> times;
    std::vector<double> closes;
};

class TradierBarsFixture : public ::testing::TestWithParam<BarsCase> {};

TEST_P(TradierBarsFixture, ReadsTimesAndClosesInReplyOrder) {
    const BarsCase& c = GetParam();
    std::vector<Bar> bars = parse_tradier_bars(fixture_json(c.fixture));
    // Guards the indexing below and also proves that unusable rows were removed, since a dropped
    // row shortens the result.
    ASSERT_EQ(bars.size(), c.times.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].t_ms, c.times[i]) << c.fixture << " row " << i;
        EXPECT_DOUBLE_EQ(bars[i].close, c.closes[i]) << c.fixture << " row " << i;
    }
}

// The 5-minute times step by 300000 ms, with a gap of 600000 before the last one where the rows
// without a usable bar sat. For daily rows, 1718337600000 is 04:00 UTC on 2024-06-14, which is
// midnight Eastern in summer time.
INSTANTIATE_TEST_SUITE_P(
    RecordedReplies, TradierBarsFixture,
    ::testing::Values(
        // Seconds, seconds as text, a bad text falling to "time" (09:40 EDT),
        // milliseconds, a zero close dropped, a non-object row skipped, a
        // null timestamp and no close falling to "price".
        BarsCase{"timesales_5min.json",
                 {1718631000000, 1718631300000, 1718631600000, 1718631900000, 1718632500000},
                 {213.12, 213.4, 213.9, 214.1, 214.2}},
        BarsCase{"timesales_single.json", {1718631000000}, {213.12}},
        BarsCase{"timesales_null.json", {}, {}},
        // Daily rows carry only "date": midnight Eastern of that date.
        BarsCase{"history_daily.json", {1718337600000, 1718596800000, 0}, {212.49, 216.67, 1}},
        BarsCase{"history_single_undated.json", {0}, {1.5}},
        BarsCase{"history_null.json", {}, {}}));

TEST(TradierBars, KeepsEveryPriceOfARow) {
    std::vector<Bar> bars = parse_tradier_bars(fixture_json("history_daily.json"));
    // Reading bars[0] from an empty vector would be undefined behaviour, so the test ends here in
    // that case.
    ASSERT_FALSE(bars.empty());
    EXPECT_DOUBLE_EQ(bars[0].open, 212.5);
    EXPECT_DOUBLE_EQ(bars[0].high, 215.17);
    EXPECT_DOUBLE_EQ(bars[0].low, 211.3);
    EXPECT_DOUBLE_EQ(bars[0].volume, 70122748);
}

TEST(TradierBars, OddShapesGiveNoBarsAndNeverThrow) {
    // Each level of the path is given a wrong kind in turn: the root, the container, the row list
    // and the rows themselves. The last body is well formed, but its negative close leaves no
    // usable bar.
    for (const char* body : {R"({})", R"([])", R"({"series":"null"})", R"({"series":{"data":"x"}})",
                             R"({"history":{"day":5}})", R"({"series":{"data":[null,1,"a",[]]}})",
                             R"({"series":{"data":{"close":-3}}})"}) {
        EXPECT_TRUE(parse_tradier_bars(json_parse(body)).empty()) << body;
    }
}

TEST(TradierBars, HugeAndNegativeTimestampsNeverOverflow) {
    // Converting a double such as 1e300 to a 64-bit integer is undefined in C++, so the range has
    // to be checked before the cast. 18446744073709551615 is 2^64 - 1, which fits only an unsigned
    // integer.
    nlohmann::json reply = json_parse(
        R"({"series":{"data":[{"timestamp":-5,"close":1},{"timestamp":1e300,"close":1},)"
        R"({"timestamp":"99999999999999999999999","close":1},{"timestamp":18446744073709551615,"close":1}]}})");
    std::vector<Bar> bars = parse_tradier_bars(reply);
    ASSERT_EQ(bars.size(), 4u);
    // Numbers too large are clamped to the maximum, while a negative number and a text with too
    // many digits count as no time and give 0. All four rows stay, since their close is valid.
    EXPECT_EQ(bars[0].t_ms, 0);
    EXPECT_EQ(bars[1].t_ms, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(bars[2].t_ms, 0);
    EXPECT_EQ(bars[3].t_ms, std::numeric_limits<std::int64_t>::max());
}

TEST(TradierBars, RowsComeFromSeriesBeforeHistory) {
    nlohmann::json reply = json_parse(R"({"history":{"day":{"close":2}},"series":{"data":{"close":1}}})");
    // Compares addresses, not values: the function must return a reference into the reply, so no
    // rows are copied and the reply has to outlive the result.
    EXPECT_EQ(&tradier_bar_rows(reply), &reply["series"]["data"]);
    nlohmann::json history_only = json_parse(R"({"series":{"data":null},"history":{"day":{"close":2}}})");
    // A null data member doesn't count as rows, so the search moves on to history. at(0) throws on
    // an empty result, which the test framework reports as a failure.
    EXPECT_EQ(parse_tradier_bars(history_only).at(0).close, 2);
}

// ---- securities, matches, expirations ----------------------------------------

TEST(TradierSecurities, ReadsTextAndObjectElements) {
    // Elements may be plain text or objects with a symbol, and both kinds end up in one list in
    // reply order.
    EXPECT_EQ(parse_tradier_securities(tradier_fixture("securities_etb.json")),
              (std::vector<std::string>{"AAPL", "MSFT", "BRK.B"}));
    EXPECT_EQ(parse_tradier_securities(tradier_fixture("securities_single.json")), std::vector<std::string>{"GOOGL"});
    EXPECT_TRUE(parse_tradier_securities(tradier_fixture("securities_null.json")).empty());
    // The list may also sit directly under "securities", without an inner "security" member.
    EXPECT_EQ(parse_tradier_securities(R"({"securities":["SPY","QQQ"]})"), (std::vector<std::string>{"SPY", "QQQ"}));
    // Unlike the quotes parser this one returns a bare vector, so unreadable text and an empty
    // list look the same to the caller.
    for (const char* body : {"", "not json", R"({"securities":null})", R"({"securities":7})", R"([])"}) {
        EXPECT_TRUE(parse_tradier_securities(body).empty()) << body;
    }
}

TEST(TradierSymbolMatches, KeepsOnlyObjectsWithASymbol) {
    std::vector<SymbolMatch> matches = parse_tradier_symbol_matches(tradier_fixture("securities_etb.json"));
    // The same recording yields three securities above but two matches here: MSFT is a bare text
    // element, with no object to take a description, type or exchange from.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].symbol, "AAPL");
    EXPECT_EQ(matches[0].description, "Apple Inc");
    EXPECT_EQ(matches[0].type, "stock");
    EXPECT_EQ(matches[0].exchange, "Q");
    EXPECT_EQ(matches[1].symbol, "BRK.B");
    std::vector<SymbolMatch> single = parse_tradier_symbol_matches(tradier_fixture("securities_single.json"));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].description, "Alphabet Inc - Class A");
    EXPECT_TRUE(parse_tradier_symbol_matches(tradier_fixture("securities_null.json")).empty());
}

TEST(TradierExpirations, ReadsEveryShapeInReplyOrder) {
    struct Case {
        std::string body;
        std::vector<std::string> dates;
    };
    // Dates are neither sorted nor filtered by age: 2024-07-19 stays ahead of 2024-06-21 as sent.
    // The number 5 and the object whose date is 9 are skipped without losing their neighbours.
    const Case cases[] = {
        {tradier_fixture("expirations_dates.json"), {"2024-06-21", "2024-06-28", "2024-07-05"}},
        {tradier_fixture("expirations_single.json"), {"2024-06-21"}},
        {tradier_fixture("expirations_null.json"), {}},
        {R"({"expirations":[{"date":"2024-07-19"},"2024-06-21",5,{"date":9}]})", {"2024-07-19", "2024-06-21"}},
        {R"({"expirations":"null"})", {}},
        {"", {}},
        {"{{", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_tradier_expirations(c.body), c.dates) << c.body;
}

// ---- option chain ------------------------------------------------------------

TEST(TradierOptionChain, AveragesTheNearestCallAndPut) {
    // The underlying price of 100.4 picks the nearest strike on each side, and the two
    // volatilities are averaged. Volumes are summed over the chain: 160 + 90 = 250.
    OptionSnapshot chain = parse_tradier_option_chain(tradier_fixture("options_chain.json"), 100.4);
    EXPECT_NEAR(chain.atm_iv, 0.35, 1e-12);
    EXPECT_DOUBLE_EQ(chain.call_volume, 160);
    EXPECT_DOUBLE_EQ(chain.put_volume, 90);
    EXPECT_DOUBLE_EQ(chain.total_volume, 250);
}

TEST(TradierOptionChain, OneSideOrNoUnderlying) {
    // With contracts on one side only, that side's volatility is used as it is; averaging with a
    // zero would halve it to 0.15.
    EXPECT_NEAR(parse_tradier_option_chain(tradier_fixture("options_single.json"), 100.4).atm_iv, 0.30, 1e-12);
    // Without a usable underlying price no strike is nearest, so atm_iv is 0, yet the volumes
    // don't depend on the price and are still summed.
    OptionSnapshot no_underlying = parse_tradier_option_chain(tradier_fixture("options_chain.json"), 0);
    EXPECT_EQ(no_underlying.atm_iv, 0);
    EXPECT_DOUBLE_EQ(no_underlying.total_volume, 250);
    // Comparisons with NaN are false, so a check written as "price <= 0" alone would let this
    // value through.
    OptionSnapshot nan_underlying =
        parse_tradier_option_chain(tradier_fixture("options_chain.json"), std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan_underlying.atm_iv, 0);
}

TEST(TradierOptionChain, UnreadableChainsAreZero) {
    // Zero is the single sign of an unreadable chain here, as the snapshot is returned without an
    // error text.
    for (const char* body : {"", "x", R"({"options":null})", R"({"options":{"option":"null"}})", R"({"options":[]})"}) {
        OptionSnapshot chain = parse_tradier_option_chain(body, 100);
        EXPECT_EQ(chain.atm_iv, 0) << body;
        EXPECT_EQ(chain.total_volume, 0) << body;
    }
}

TEST(TradierOptionIv, MidIvWhenAboveZeroElseSmvVol) {
    struct Case {
        const char* contract;
        double iv;
    };
    // The choice is made on the numeric value, not on presence: the text "0.00" and -0.1 both give
    // way to smv_vol. If neither is above zero, or there are no greeks to read, the result is 0.
    const Case cases[] = {
        {R"({"greeks":{"mid_iv":0.3,"smv_vol":0.5}})", 0.3},
        {R"({"greeks":{"mid_iv":0,"smv_vol":0.5}})", 0.5},
        {R"({"greeks":{"mid_iv":"0.00","smv_vol":0.5}})", 0.5},
        {R"({"greeks":{"mid_iv":-0.1,"smv_vol":0.5}})", 0.5},
        {R"({"greeks":{"mid_iv":null,"smv_vol":"0.5"}})", 0.5},
        {R"({"greeks":{"mid_iv":"abc","smv_vol":0.5}})", 0.5},
        {R"({"greeks":{"mid_iv":0,"smv_vol":0}})", 0},
        {R"({"greeks":null})", 0},
        {R"({})", 0},
        {R"([1])", 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(tradier_option_iv(json_parse(c.contract)), c.iv) << c.contract;
}

}  // namespace
}  // namespace kestrune
