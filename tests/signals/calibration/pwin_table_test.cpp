/*
 * Checks how a table of win counts answers a query and how such a table is read from JSON. A
 * lookup walks from the level 4 key down to level 0, takes the first bucket with enough samples,
 * pulls its rate toward a broader parent bucket, and falls back to the regime prior when no bucket
 * qualifies. The document tests separate three outcomes: a document that cannot be read at all,
 * one that loses only its bad buckets, and one that is readable but not valid for use. Lookup
 * tables are built by hand, so the two halves do not depend on each other.
 */
#include "signals/calibration/pwin_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "signals/pwin_test_queries.h"

namespace {

using kestrune::PwinBucket;
using kestrune::PwinQuery;
using kestrune::PwinResult;
using kestrune::PwinTable;
using nlohmann::json;

using kestrune::testing::swing_query;

// These must match what pwin_bucket_key spells for swing_query, or the lookups below would miss
// their buckets and fall through to the prior.
const std::string kLevel0 = "swing_long|BULL_QUIET";
const std::string kLevel1 = "swing_long|Buy The Dip Uptrend|BULL_QUIET";
// Each constant is built from the one above it, so the declaration order has to stay: strings at
// namespace scope are initialised from top to bottom.
const std::string kLevel2 = kLevel1 + "|6";
const std::string kLevel3 = kLevel2 + "|STRONG_TREND|NORMAL";
const std::string kLevel4 = kLevel3 + "|1";

PwinBucket bucket(int wins, int n) {
    PwinBucket b;
    b.wins = wins;
    b.n = n;
    return b;
}

// Takes and returns the bucket by value so that the helpers nest, as in
// with_win_loss(with_r(bucket(12, 20), 8.0), ...).
PwinBucket with_r(PwinBucket b, double sum_r) {
    b.sum_r = sum_r;
    b.has_r = true;
    return b;
}

// Sets the flag even when both counts are zero, which lets a test check that the lookup looks at
// the counts and not just at the flag.
PwinBucket with_win_loss(PwinBucket b, double sum_win_r, int n_win_r, double sum_loss_r, int n_loss_r) {
    b.sum_win_r = sum_win_r;
    b.n_win_r = n_win_r;
    b.sum_loss_r = sum_loss_r;
    b.n_loss_r = n_loss_r;
    b.has_win_loss = true;
    return b;
}

struct LookupCase {
    const char* name;
    PwinTable table;
    PwinQuery query;
    // The bucket that answers needs at least this many trades: with 20, a bucket of 19 is passed
    // over.
    int min_samples;
    // Weight of the parent rate, counted in trades: p = (parent rate * shrink_k + wins) / (n +
    // shrink_k).
    int shrink_k;
    double p_win;
    int samples;
    std::string key;
    std::string source;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// Starts from swing_query, so the strategy stays the same and just the fields that feed the prior
// vary.
PwinQuery prior_query(bool is_short, std::string regime, double breadth, int spread, int rvol, int vwap, int score) {
    PwinQuery q = swing_query();
    q.is_short = is_short;
    q.market_regime = std::move(regime);
    q.breadth = breadth;
    q.spread_bucket = spread;
    q.rvol_bucket = rvol;
    q.vwap_side = vwap;
    q.score_bucket = score;
    return q;
}

// An answer from the prior still carries a key, the level 2 one, so the prior rows compute it from
// their own query.
std::string level2_of(const PwinQuery& q) { return kestrune::pwin_bucket_key(q, 2); }

std::vector<LookupCase> lookup_cases() {
    const PwinQuery q = swing_query();
    // 0.54 for a long in a bull regime, plus 0.03 for breadth, 0.02 for VWAP and 0.05 for the
    // score, makes 0.64.
    const PwinQuery bull = prior_query(false, "BULL_QUIET", 0.7, 0, 1, 2, 9);
    // 0.56 for a short in a bear regime, less 0.05 for breadth and 0.05 for the score, makes 0.46.
    const PwinQuery bear_short = prior_query(true, "BEAR_VOLATILE", 0.2, 1, 1, 0, 1);
    // 0.40 less 0.05 for breadth, 0.06 for spread, 0.02 for VWAP and 0.05 for the score makes
    // 0.22.
    const PwinQuery low = prior_query(false, "BEAR", 0.1, 2, 0, 0, 0);
    const PwinQuery neutral = prior_query(false, "CHOPPY", -1, 1, 1, 1, 5);
    const PwinQuery short_bull = prior_query(true, "BULL_VOLATILE", 0.9, 1, 2, 2, 8);
    // The parent is the nearest broader level that has a bucket, and it need not reach
    // min_samples: a level 2 bucket of 3 wins in 4 still gives (0.75 * 20 + 30) / 60 = 0.75 for
    // level 3. Without a parent the rate reads 0.5, so 30 wins in 40 become (10 + 30) / 60.
    // Results are held within 0.02 and 0.98, and a negative shrink_k acts as zero.
    return {
        {"prior_long_bull", {}, bull, 20, 20, 0.64, 0, level2_of(bull), "prior"},
        {"prior_short_bear_ignores_vwap", {}, bear_short, 20, 20, 0.46, 0, level2_of(bear_short), "prior"},
        {"prior_everything_against", {}, low, 20, 20, 0.22, 0, level2_of(low), "prior"},
        {"prior_neutral", {}, neutral, 20, 20, 0.50, 0, level2_of(neutral), "prior"},
        {"prior_short_in_bull", {}, short_bull, 20, 20, 0.42 + 0.03 + 0.02 + 0.05, 0, level2_of(short_bull), "prior"},
        {"too_few_samples_everywhere", {{kLevel4, bucket(10, 19)}, {kLevel0, bucket(5, 19)}}, q, 20, 20,
         pwin_regime_prior(q), 0, kLevel2, "prior"},
        {"level3_answers_with_level2_parent",
         {{kLevel4, bucket(19, 19)}, {kLevel3, bucket(30, 40)}, {kLevel2, bucket(3, 4)}, {kLevel0, bucket(1, 100)}},
         q, 20, 20, (0.75 * 20 + 30) / 60, 40, kLevel3, "calibrated"},
        {"parent_skips_levels_without_a_bucket", {{kLevel3, bucket(30, 40)}, {kLevel0, bucket(10, 100)}}, q, 20, 20,
         (0.1 * 20 + 30) / 60, 40, kLevel3, "calibrated"},
        {"no_parent_reads_half", {{kLevel4, bucket(30, 40)}}, q, 20, 20, (10.0 + 30) / 60, 40, kLevel4, "calibrated"},
        {"level0_has_no_parent", {{kLevel0, bucket(30, 40)}}, q, 20, 20, 40.0 / 60, 40, kLevel0, "calibrated"},
        {"min_samples_zero_reads_one", {{kLevel4, bucket(1, 1)}}, q, 0, 0, 0.98, 1, kLevel4, "calibrated"},
        {"negative_shrink_is_none", {{kLevel4, bucket(3, 4)}, {kLevel3, bucket(0, 50)}}, q, 1, -5, 0.75, 4, kLevel4,
         "calibrated"},
        {"all_wins_clamped", {{kLevel4, bucket(40, 40)}}, q, 20, 0, 0.98, 40, kLevel4, "calibrated"},
        {"no_wins_clamped", {{kLevel4, bucket(0, 40)}}, q, 20, 0, 0.02, 40, kLevel4, "calibrated"},
    };
}

class PwinLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PwinLookup, AnswersFromTheMostSpecificBucketWithEnoughSamples) {
    const LookupCase& c = GetParam();
    const PwinResult r = kestrune::pwin_answer(c.table, c.query, c.min_samples, c.shrink_k);
    EXPECT_NEAR(r.p_win, c.p_win, 1e-12);
    // Counts the trades of the answering bucket alone, not the parent's; the prior reports 0 even
    // if thin buckets exist.
    EXPECT_EQ(r.samples, c.samples);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.source, c.source);
    if (c.source == "prior") {
        EXPECT_FALSE(r.has_avg_r);
        EXPECT_FALSE(r.has_win_loss);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PwinLookup, ::testing::ValuesIn(lookup_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PwinLookup, RFiguresShrinkTowardTheNearestParentWithThem) {
    const PwinQuery q = swing_query();
    // The rate and the R averages look for their parents separately. Level 3 has a win rate but no
    // win/loss figures, so it serves the first and level 2 the second. Level 1, with averages of
    // 90 and 10, would pull the results far off if the search went past level 2.
    const PwinTable table{
        {kLevel4, with_win_loss(with_r(bucket(12, 20), 8.0), 24.0, 12, 8.0, 8)},
        {kLevel3, bucket(20, 40)},                                       // no win/loss figures: skipped
        {kLevel2, with_win_loss(bucket(50, 100), 100.0, 50, 50.0, 50)},  // win 2.0, loss 1.0
        {kLevel1, with_win_loss(bucket(1, 10), 90.0, 1, 90.0, 9)},
    };
    const PwinResult r = kestrune::pwin_answer(table, q, 20, 10);
    EXPECT_EQ(r.key, kLevel4);
    EXPECT_NEAR(r.p_win, (0.5 * 10 + 12) / 30, 1e-12);  // parent rate from level 3
    ASSERT_TRUE(r.has_avg_r);
    // The overall average is not shrunk: 8.0 over 20 trades.
    EXPECT_DOUBLE_EQ(r.avg_r, 0.4);
    ASSERT_TRUE(r.has_win_loss);
    // The weight is set against the number of winners, not all trades: (2.0 * 10 + 24.0) / 22 =
    // 2.0.
    EXPECT_DOUBLE_EQ(r.avg_win_r, (2.0 * 10 + 24.0) / (12 + 10));
    EXPECT_DOUBLE_EQ(r.avg_loss_r, (1.0 * 10 + 8.0) / (8 + 10));

    // Without shrinkage the bucket's own averages stand.
    const PwinResult plain = kestrune::pwin_answer(table, q, 20, 0);
    EXPECT_DOUBLE_EQ(plain.avg_win_r, 2.0);
    EXPECT_DOUBLE_EQ(plain.avg_loss_r, 1.0);
}

TEST(PwinLookup, ParentAveragesBelowZeroOrWithoutTradesCountAsNone) {
    const PwinQuery q = swing_query();
    // Level 3 is no use as a parent on either side: its win sum has no trades to divide by, and
    // its loss average is -4.0 / 2 = -2.
    const PwinTable table{
        {kLevel4, with_win_loss(bucket(5, 20), 0.0, 0, 6.0, 4)},
        {kLevel3, with_win_loss(bucket(5, 20), 5.0, 0, -4.0, 2)},
    };
    const PwinResult r = kestrune::pwin_answer(table, q, 20, 10);
    EXPECT_DOUBLE_EQ(r.avg_win_r, 0);        // no parent win, no own winners
    EXPECT_DOUBLE_EQ(r.avg_loss_r, 6.0 / 4);  // parent loss below zero: own average
    // One side with trades is enough to keep the flag, even though the winners' average is just 0.
    EXPECT_TRUE(r.has_win_loss);

    // With no winners and no losers counted, the flag set in the bucket does not carry over to the
    // result.
    const PwinTable no_counts{{kLevel4, with_win_loss(bucket(5, 20), 0.0, 0, 0.0, 0)}};
    EXPECT_FALSE(kestrune::pwin_answer(no_counts, q, 20, 10).has_win_loss);
}

struct DocumentCase {
    const char* name;
    const char* text;
    // False when the reader returns an error for the document as a whole; leaving out single
    // buckets does not make it false.
    bool readable;
    std::size_t buckets;
    // Stricter than readable: it also takes a usable generated_utc and at least one bucket with
    // trades.
    bool valid;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class PwinDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(PwinDocument, ReadsUsableDocumentsAndLeavesOutBadBuckets) {
    const DocumentCase& c = GetParam();
    const json document = json::parse(c.text);
    const auto table = kestrune::pwin_read_buckets(document);
    EXPECT_EQ(table.ok(), c.readable) << table.error();
    if (table.ok()) {
        EXPECT_EQ(table.value().size(), c.buckets);
    }
    // The marker shows that the validator writes the stamp only when it accepts the document.
    std::string stamp = "untouched";
    EXPECT_EQ(kestrune::pwin_validate_json(document, &stamp), c.valid);
    EXPECT_EQ(stamp, c.valid ? "2026-01-02T03:04:05Z" : "untouched");
}

// A count of the wrong type, such as "3" or null, fails the whole document, even in a bucket
// without trades. A count of the right type but out of range, such as -1 or 3e9, costs only its
// own bucket. R sums that are not numbers cost just the R figures. When the buckets sit at the
// root, generated_utc beside them is not taken for one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PwinDocument,
    ::testing::Values(
        DocumentCase{"buckets_member", R"({"generated_utc":"2026-01-02T03:04:05Z","buckets":{"a":{"n":3,"wins":1}}})",
                     true, 1, true},
        DocumentCase{"buckets_at_root", R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":3},"b":{"n":2}})", true,
                     2, true},
        DocumentCase{"no_stamp", R"({"buckets":{"a":{"n":3}}})", true, 1, false},
        DocumentCase{"short_stamp", R"({"generated_utc":"2026-01-0","buckets":{"a":{"n":3}}})", true, 1, false},
        DocumentCase{"stamp_not_text", R"({"generated_utc":20260102,"buckets":{"a":{"n":3}}})", true, 1, false},
        DocumentCase{"no_bucket_with_trades",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","buckets":{"a":{"n":0},"b":5,"c":[]}})", true, 0,
                     false},
        DocumentCase{"buckets_not_object", R"({"generated_utc":"2026-01-02T03:04:05Z","buckets":[1]})", false, 0,
                     false},
        DocumentCase{"root_not_object", R"([{"n":3}])", false, 0, false},
        DocumentCase{"count_is_text", R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":"3"},"b":{"n":2}})", false,
                     0, false},
        DocumentCase{"wins_null_even_without_trades",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":0,"wins":null},"b":{"n":2}})", false, 0,
                     false},
        DocumentCase{"negative_wins_drop_only_their_bucket",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":5,"wins":-1},"b":{"n":2}})", true, 1, true},
        DocumentCase{"negative_trades_drop_only_their_bucket",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":-5,"wins":1},"b":{"n":2}})", true, 1, true},
        DocumentCase{"count_beyond_int", R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":3e9},"b":{"n":2}})",
                     true, 1, true},
        DocumentCase{"negative_square_sum",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":2,"sum_r":-1,"sum_r2":-3},"b":{"n":2}})",
                     true, 1, true},
        DocumentCase{"negative_loss_magnitude",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":2,"sum_win_r":1,"sum_loss_r":-1,"n_loss_r":1}})",
                     true, 0, false},
        DocumentCase{"r_sum_not_a_number_only_drops_r",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":2,"sum_r":"x","sum_r2":"y"}})", true, 1,
                     true},
        DocumentCase{"fraction_and_boolean_counts",
                     R"({"generated_utc":"2026-01-02T03:04:05Z","a":{"n":2.9,"wins":true}})", true, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PwinDocument, NonFiniteFiguresLeaveOutTheirBucket) {
    // JSON text cannot spell them, but a document built by other code can.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& [member, value] : std::vector<std::pair<const char*, double>>{
             {"n", inf}, {"n", nan}, {"wins", -inf}, {"sum_r", nan}, {"sum_r2", inf}}) {
        // sum_r has to be there for the sum_r2 row: without it sum_r2 is not read, and the
        // infinity would go unnoticed.
        json document = {{"generated_utc", "2026-01-02T03:04:05Z"}, {"a", {{"n", 5}, {"sum_r", 1}}}};
        document["a"][member] = value;
        std::vector<std::string> ignored;
        const auto table = kestrune::pwin_read_buckets(document, &ignored);
        ASSERT_TRUE(table.ok()) << member << " " << value;
        EXPECT_TRUE(table.value().empty()) << member << " " << value;
        ASSERT_EQ(ignored.size(), 1u) << member << " " << value;
        // The quotes around the name keep a message about "sum_r2" from passing for one about
        // "sum_r".
        EXPECT_NE(ignored[0].find(std::string("\"") + member + "\""), std::string::npos) << ignored[0];
        EXPECT_FALSE(kestrune::pwin_validate_json(document)) << member << " " << value;
    }
}

TEST(PwinDocument, SaysWhatWasWrongRatherThanBlamingTheStamp) {
    const json document = json::parse(R"({"generated_utc":"2026-01-02T03:04:05Z","buckets":{
        "bad":{"n":4,"wins":-2},"good":{"n":4,"wins":2},"worse":{"n":3,"sum_r":1,"sum_r2":-1}}})");
    std::vector<std::string> why;
    std::string stamp;
    // Reasons are reported even when validation succeeds, since "good" alone keeps the document
    // valid.
    ASSERT_TRUE(kestrune::pwin_validate_json(document, &stamp, &why));
    // The order is that of the keys, because nlohmann::json sorts object members by name by
    // default.
    EXPECT_EQ(why, (std::vector<std::string>{"bucket \"bad\": \"wins\" is negative",
                                             "bucket \"worse\": \"sum_r2\" is negative"}));

    why.clear();
    EXPECT_FALSE(kestrune::pwin_validate_json(json::parse(R"({"generated_utc":"2026-01-02T03:04:05Z",
        "buckets":{"bad":{"n":-4}}})"),
                                              nullptr, &why));
    // The bucket's own reason comes first, followed by the result for the whole document. The
    // stamp was fine, so it is not mentioned.
    EXPECT_EQ(why, (std::vector<std::string>{"bucket \"bad\": \"n\" is negative", "no bucket with trades"}));
}

TEST(PwinDocument, FillsTheFiguresEachFlagCovers) {
    // Optional figures are read in groups. "no_loss_count" lacks sum_loss_r, so its text in
    // n_win_r is never looked at and causes no error; likewise sum_r2 in "plain" is passed over
    // because sum_r is absent.
    const json document = json::parse(R"({"buckets":{
        "full":{"n":10.7,"wins":true,"sum_r":-2.5,"sum_r2":9,"sum_win_r":6,"n_win_r":4,"sum_loss_r":3,"n_loss_r":6},
        "no_loss_count":{"n":4,"wins":2,"sum_r":1,"sum_win_r":6,"n_win_r":"ignored"},
        "plain":{"n":4,"wins":2,"sum_r2":"ignored"}}})");
    const auto table = kestrune::pwin_read_buckets(document);
    ASSERT_TRUE(table.ok()) << table.error();
    const PwinBucket& full = table.value().at("full");
    // Counts are cut toward zero, not rounded, so 10.7 gives 10, and a boolean true counts as 1.
    EXPECT_EQ(full.n, 10);
    EXPECT_EQ(full.wins, 1);
    EXPECT_TRUE(full.has_r);
    EXPECT_DOUBLE_EQ(full.sum_r, -2.5);
    EXPECT_DOUBLE_EQ(full.sum_r2, 9);
    EXPECT_TRUE(full.has_win_loss);
    EXPECT_DOUBLE_EQ(full.sum_win_r, 6);
    EXPECT_EQ(full.n_win_r, 4);
    EXPECT_DOUBLE_EQ(full.sum_loss_r, 3);
    EXPECT_EQ(full.n_loss_r, 6);

    const PwinBucket& no_loss = table.value().at("no_loss_count");
    EXPECT_TRUE(no_loss.has_r);
    EXPECT_FALSE(no_loss.has_win_loss);
    // The 6 in the document is dropped, so the sum stays zero instead of standing there without
    // its flag.
    EXPECT_DOUBLE_EQ(no_loss.sum_win_r, 0);
    const PwinBucket& plain = table.value().at("plain");
    EXPECT_FALSE(plain.has_r);
    EXPECT_DOUBLE_EQ(plain.sum_r2, 0);
}

}  // namespace
