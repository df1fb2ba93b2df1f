/*
 * Checks how a store of daily volatility and volume samples per symbol ranks the newest day,
 * compares its volume with the days before it, and keeps the samples in a JSON file. Samples go in
 * through record_day, where a new day string appends a sample and a repeated one replaces the
 * last. A store that has loaded a path writes itself there when a new day arrives; one that has
 * not has nowhere to write, so the tests of plain arithmetic touch no disk. The file tests share a
 * fixture with a temporary folder and often read the file back through a second store, which shows
 * what was really saved.
 */
#include "signals/calibration/iv_rank_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// The parameters are ordered by how often the tests need them, while the aggregate takes calls and
// puts before the total volume, so the order changes here.
OptionSnapshot option(double iv, double total_volume = 0, double calls = 0, double puts = 0) {
    return OptionSnapshot{iv, calls, puts, total_volume};
}

// Each index must give a different string, because a repeated day would replace the last sample
// instead of adding one. Index 7 gives "D0007".
std::string day(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "D%04d", n);
    return text;
}

// A store holding the samples as successive days of "SPY", never saved.
IvRankStore with_samples(const std::vector<IvSample>& samples) {
    IvRankStore store;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Calls and puts stay at 0 here, so the call/put ratio keeps its starting value of 1.
        store.record_day("SPY", day(static_cast<int>(i)), option(samples[i].iv, samples[i].vol));
    }
    return store;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The samples run from oldest to newest, and both expected answers are for the last one.
struct RankCase {
    const char* name;
    std::vector<IvSample> samples;
    double iv_rank;
    double volume_ratio;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const RankCase& c, std::ostream* os) { *os << c.name; }

// The volume is the same every day, so the volume ratio stays at 1 and a case built here tests the
// rank alone.
std::vector<IvSample> ivs(std::initializer_list<double> values) {
    std::vector<IvSample> out;
    for (double v : values) out.push_back({v, 100});
    return out;
}

// The volatility is the same every day, so every sample ties and the rank stays at 50, leaving the
// volume ratio as the thing tested.
std::vector<IvSample> volumes(std::initializer_list<double> values) {
    std::vector<IvSample> out;
    for (double v : values) out.push_back({0.3, v});
    return out;
}

// Thirty days: volume 1000 for days 1-9, 10 for days 10-29, 50 on day 30.
std::vector<IvSample> thirty_days() {
    std::vector<IvSample> out;
    // The twenty days before the newest are days 10 to 29, which average 10, so the ratio is 50 /
    // 10 = 5. Counting any of days 1 to 9 would raise the average, and so would counting day 30
    // itself.
    for (int i = 1; i <= 30; ++i) out.push_back({0.3, i < 10 ? 1000.0 : i < 30 ? 10.0 : 50.0});
    return out;
}

// 22 days: the window's oldest day holds 100, the day before it 1,000, the
// other window days nothing; the newest holds 50. Only a window of exactly
// 20 days gives 50 / (100 / 20) = 10.
std::vector<IvSample> window_edges() {
    // Index 21 is the newest day and the window is indexes 1 to 20. One day more would take in the
    // 1,000 and pull the ratio below 1; one day less would leave a window without volume, which
    // answers 1.
    std::vector<IvSample> out(22, IvSample{0.3, 0});
    out[0].vol = 1000;
    out[1].vol = 100;
    out[21].vol = 50;
    return out;
}

class IvRankStoreAnswers : public ::testing::TestWithParam<RankCase> {};

TEST_P(IvRankStoreAnswers, RankAndVolumeRatio) {
    const RankCase& c = GetParam();
    const IvRankStore store = with_samples(c.samples);
    EXPECT_DOUBLE_EQ(store.iv_rank("SPY"), c.iv_rank);
    EXPECT_DOUBLE_EQ(store.volume_ratio("SPY"), c.volume_ratio);
}

// The rank is the share of samples below the newest, with ties, the newest itself included,
// counting half. For newest_highest that is (4 + 0.5) * 100 / 5 = 90, and for newest_lowest 0.5 *
// 100 / 5 = 10. Four samples are too few and give 50. The volume ratio is the newest volume over
// the average of the days before it: 300 / 100 = 3 with six samples, but a neutral 1 with five,
// with a newest volume of 0, or with an average of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IvRankStoreAnswers,
    ::testing::Values(RankCase{"no_samples", {}, 50, 1},
                      RankCase{"four_samples", ivs({0.1, 0.2, 0.3, 0.4}), 50, 1},
                      RankCase{"newest_highest", ivs({0.1, 0.2, 0.3, 0.4, 0.5}), 90, 1},
                      RankCase{"newest_lowest", ivs({0.5, 0.4, 0.3, 0.2, 0.1}), 10, 1},
                      RankCase{"all_equal", ivs({0.3, 0.3, 0.3, 0.3, 0.3}), 50, 1},
                      RankCase{"ties_count_half", ivs({0.1, 0.3, 0.5, 0.3, 0.3}), (1 + 1.5) * 100 / 5, 1},
                      RankCase{"six_volumes", volumes({100, 100, 100, 100, 100, 300}), 50, 3},
                      RankCase{"five_volumes", volumes({100, 100, 100, 100, 300}), 50, 1},
                      RankCase{"newest_volume_zero", volumes({100, 100, 100, 100, 100, 0}), 50, 1},
                      RankCase{"window_without_volume", volumes({0, 0, 0, 0, 0, 300}), 50, 1},
                      RankCase{"window_of_twenty_before_the_newest", thirty_days(), 50, 5},
                      RankCase{"window_edges", window_edges(), 50, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The store is const, so asking for an unknown symbol cannot add an entry for it.
TEST(IvRankStore, UnknownSymbolsAnswerNeutrally) {
    const IvRankStore store;
    EXPECT_DOUBLE_EQ(store.iv_rank("QQQ"), 50);
    EXPECT_DOUBLE_EQ(store.volume_ratio("QQQ"), 1);
    EXPECT_DOUBLE_EQ(store.call_put_ratio("QQQ"), 1);
}

TEST(IvRankStore, CallPutRatio) {
    IvRankStore store;
    store.record_day("SPY", "2026-01-02", option(0.3, 0, 0, 0));
    EXPECT_DOUBLE_EQ(store.call_put_ratio("SPY"), 1.0) << "no volume keeps a new symbol's 1.0";
    // The same day is recorded again, now with calls but no puts. There is no quotient to take,
    // and the ratio becomes 2.
    store.record_day("SPY", "2026-01-02", option(0.3, 0, 500, 0));
    EXPECT_DOUBLE_EQ(store.call_put_ratio("SPY"), 2.0);
    store.record_day("SPY", "2026-01-03", option(0.3, 0, 300, 200));
    EXPECT_DOUBLE_EQ(store.call_put_ratio("SPY"), 1.5);
    // A day with neither calls nor puts leaves the last known ratio, 300 / 200 = 1.5, in place.
    store.record_day("SPY", "2026-01-04", option(0.3, 0, 0, 0));
    EXPECT_DOUBLE_EQ(store.call_put_ratio("SPY"), 1.5);
    store.record_day("SPY", "2026-01-05", option(0.3, 0, 0, 400));
    EXPECT_DOUBLE_EQ(store.call_put_ratio("SPY"), 1.0) << "a ratio of 0 answers the neutral 1";
}

// A volatility that is zero, negative or not finite rejects the whole snapshot. The 500 calls
// without puts would have moved the call/put ratio to 2, so the final 1.0 shows that nothing of
// the snapshot was taken in.
TEST(IvRankStore, SnapshotsWithoutAUsableVolatilityChangeNothing) {
    IvRankStore store = with_samples(ivs({0.1, 0.2, 0.3, 0.4, 0.5}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double iv : {0.0, -0.2, nan, inf}) {
        // The refused call still returns the rank of the samples already held, 90 for five rising
        // values.
        EXPECT_DOUBLE_EQ(store.record_day("SPY", "next", option(iv, 100, 500, 0)), 90) << iv;
    }
    // An empty symbol gets the neutral rank and must not create an entry under an empty key.
    EXPECT_EQ(store.record_day("", "next", option(0.3)), 50);
    EXPECT_EQ(store.histories().at("SPY").hist.size(), 5u);
    EXPECT_EQ(store.histories().count(""), 0u);
    EXPECT_DOUBLE_EQ(store.call_put_ratio("SPY"), 1.0);
}

class IvRankFile : public ::testing::Test {
protected:
    std::string path() const { return (dir_.path() / "iv_rank.json").string(); }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test loads it.
    void write(const std::string& text) const { std::ofstream(path(), std::ios::binary | std::ios::trunc) << text; }

    testing::TempDir dir_;
};

// A repeated day changes memory alone; the file catches up at the next new day.
TEST_F(IvRankFile, SameDayReplacesTheLastSampleWithoutAWrite) {
    IvRankStore store;
    store.load(path());
    store.record_day("SPY", "2026-01-02", option(0.2, 100));
    const std::string written = read_text(path());
    ASSERT_FALSE(written.empty());

    store.record_day("SPY", "2026-01-02", option(0.4, 900, 10, 5));
    EXPECT_EQ(read_text(path()), written);
    ASSERT_EQ(store.histories().at("SPY").hist.size(), 1u);
    EXPECT_DOUBLE_EQ(store.histories().at("SPY").hist[0].iv, 0.4);
    EXPECT_DOUBLE_EQ(store.histories().at("SPY").hist[0].vol, 900);

    store.record_day("SPY", "2026-01-03", option(0.5, 100));
    EXPECT_NE(read_text(path()), written);
    IvRankStore reread;
    reread.load(path());
    // The ratio of 2 comes from the 10 calls and 5 puts of the repeated day, which had not been
    // written then. Finding it here shows that the write for the new day saved the whole state.
    EXPECT_EQ(reread.histories().at("SPY").hist.size(), 2u);
    EXPECT_DOUBLE_EQ(reread.call_put_ratio("SPY"), 2.0);
}

TEST_F(IvRankFile, KeepsTheNewest252Days) {
    IvRankStore store;
    store.load(path());
    // The volume equals the day number, so the ends of the history tell which day was dropped: 253
    // days go in, and the first one left is day 2.
    for (int i = 1; i <= 253; ++i) store.record_day("SPY", day(i), option(i * 0.001, i));
    const auto& hist = store.histories().at("SPY").hist;
    ASSERT_EQ(hist.size(), 252u);
    EXPECT_DOUBLE_EQ(hist.front().vol, 2);
    EXPECT_DOUBLE_EQ(hist.back().vol, 253);
    EXPECT_EQ(store.histories().at("SPY").ymd, day(253));
}

TEST_F(IvRankFile, RoundTripsInTheCompactSortedForm) {
    IvRankStore store;
    store.load(path());
    // QQQ goes in before AAPL, so the order in the file comes from sorting and not from insertion.
    // The long fractions check that numbers are written with enough digits to read back unchanged.
    store.record_day("QQQ", "2026-01-02", option(0.1234567890123, 1e6 / 3, 300, 200));
    store.record_day("AAPL", "2026-01-02", option(0.3, 12));
    EXPECT_EQ(read_text(path()),
              R"({"AAPL":{"cp":1.0,"hist":[{"iv":0.3,"vol":12.0}],"ymd":"2026-01-02"},)"
              R"("QQQ":{"cp":1.5,"hist":[{"iv":0.1234567890123,"vol":333333.3333333333}],"ymd":"2026-01-02"}})");
    // No temporary file may stay beside the finished one after a save.
    EXPECT_FALSE(fs::exists(path() + ".tmp"));

    IvRankStore reread;
    reread.load(path());
    ASSERT_EQ(reread.histories().size(), 2u);
    for (const std::string symbol : {"AAPL", "QQQ"}) {
        const SymbolIvHistory& a = store.histories().at(symbol);
        const SymbolIvHistory& b = reread.histories().at(symbol);
        EXPECT_EQ(a.ymd, b.ymd);
        EXPECT_EQ(a.cp, b.cp);
        ASSERT_EQ(a.hist.size(), b.hist.size());
        for (std::size_t i = 0; i < a.hist.size(); ++i) {
            // Exact equality is meant here: a saved double must come back as the same value, not
            // merely a close one.
            EXPECT_EQ(a.hist[i].iv, b.hist[i].iv);
            EXPECT_EQ(a.hist[i].vol, b.hist[i].vol);
        }
    }
}

TEST_F(IvRankFile, ReadsLenientlyAndTrimsOnlyOnTheNextNewDay) {
    // Of these six entries two are kept: the bare number, read as a volatility with volume 0, and
    // the object with iv 0.5. A zero or missing iv, a string and a null are skipped. With the 298
    // below, that makes 300.
    std::string hist = "[0.42,{\"iv\":0},{\"iv\":0.5},\"x\",null,{\"vol\":3}";
    for (int i = 0; i < 298; ++i) hist += ",{\"iv\":0.2,\"vol\":1}";
    hist += "]";
    write("{\"SPY\":{\"hist\":" + hist + "},\"QQQ\":{\"cp\":0.8,\"ymd\":\"2026-01-02\",\"hist\":{}}}");
    IvRankStore store;
    store.load(path());
    const SymbolIvHistory& spy = store.histories().at("SPY");
    ASSERT_EQ(spy.hist.size(), 300u);
    EXPECT_DOUBLE_EQ(spy.hist[0].iv, 0.42);
    EXPECT_DOUBLE_EQ(spy.hist[0].vol, 0);
    EXPECT_DOUBLE_EQ(spy.hist[1].iv, 0.5);
    EXPECT_DOUBLE_EQ(spy.cp, 1.0);
    EXPECT_EQ(spy.ymd, "");
    EXPECT_DOUBLE_EQ(store.call_put_ratio("QQQ"), 0.8);
    EXPECT_TRUE(store.histories().at("QQQ").hist.empty());

    // Loading kept all 300 samples although the limit is 252. The new day makes 301, and that is
    // when the oldest 49 go.
    store.record_day("SPY", "2026-01-05", option(0.3, 1));
    EXPECT_EQ(store.histories().at("SPY").hist.size(), 252u);
}

struct BadFileCase {
    const char* name;
    std::string text;
    std::size_t symbols;  // kept: every readable symbol
};

void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }

class IvRankBadFile : public IvRankFile, public ::testing::WithParamInterface<BadFileCase> {};

// The symbol recorded before the load must be gone afterwards even when the file is unreadable,
// and the path must be set all the same, so that later saves have a place to go.
TEST_P(IvRankBadFile, SkipsOnlyTheDamagedSymbolsAndNeverCrashes) {
    const BadFileCase& c = GetParam();
    write(c.text);
    IvRankStore store;
    store.record_day("OLD", "x", option(0.2));
    store.load(path());
    EXPECT_EQ(store.histories().size(), c.symbols);
    EXPECT_EQ(store.histories().count("OLD"), 0u) << "load starts from an empty store";
    EXPECT_EQ(store.path(), path());
}

// A mistyped field costs its own symbol and no other, so two of three remain, while a null cp
// counts as absent and all three stay. 1e308 still fits a double and is accepted. The binary text
// is built with an explicit length, because it starts with a zero byte at which a plain C string
// would end.
INSTANTIATE_TEST_SUITE_P(
    Cases, IvRankBadFile,
    ::testing::Values(BadFileCase{"empty", "", 0}, BadFileCase{"truncated", R"({"SPY":{"cp":1,"hist":[0.2,)", 0},
                      BadFileCase{"not_an_object", "[1,2]", 0}, BadFileCase{"null", "null", 0},
                      BadFileCase{"ymd_mistyped", R"({"AAA":{"ymd":"d"},"BBB":{"ymd":5},"CCC":{}})", 2},
                      BadFileCase{"cp_mistyped", R"({"AAA":{},"BBB":{"cp":"x"},"CCC":{}})", 2},
                      BadFileCase{"cp_null", R"({"AAA":{},"BBB":{"cp":null,"hist":[0.2]},"CCC":{}})", 3},
                      BadFileCase{"entry_not_object", R"({"AAA":{},"BBB":[],"CCC":5,"DDD":{}})", 2},
                      BadFileCase{"huge_numbers", R"({"AAA":{"cp":1e308,"hist":[1e308,{"iv":1,"vol":1e308}]}})", 1},
                      BadFileCase{"deeply_nested", std::string(100000, '['), 0},
                      BadFileCase{"binary", std::string("\x00\xff\xfe{", 4), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IvRankFile, AnOverflowingCallPutRatioIsNotStoredAndCostsNoSymbol) {
    IvRankStore store;
    store.load(path());
    store.record_day("AAA", "2026-01-02", option(0.2, 100, 30, 20));
    store.record_day("MMM", "2026-01-02", option(0.3, 100, 30, 20));
    store.record_day("ZZZ", "2026-01-02", option(0.4, 100, 30, 20));
    // A damaged chain: a denormal put volume makes calls / puts infinite.
    store.record_day("MMM", "2026-01-03", option(0.3, 100, 1e10, 1e-320));
    EXPECT_DOUBLE_EQ(store.call_put_ratio("MMM"), 1.5) << "the day's ratio is not kept";
    // JSON has no infinity and the library writes one as null, so a null in the text would mean
    // the ratio had reached the file.
    EXPECT_EQ(read_text(path()).find("null"), std::string::npos);

    IvRankStore reread;
    reread.load(path());
    ASSERT_EQ(reread.histories().size(), 3u);
    EXPECT_EQ(reread.histories().at("MMM").hist.size(), 2u);
    EXPECT_DOUBLE_EQ(reread.call_put_ratio("MMM"), 1.5);
    // ZZZ sorts after MMM, so finding it shows that the reading went on past the symbol with the
    // bad day.
    EXPECT_EQ(reread.histories().at("ZZZ").hist.size(), 1u);
}

// Loading must not create the file; that is left to the first recorded day.
TEST_F(IvRankFile, MissingFileStartsEmpty) {
    IvRankStore store;
    store.load(path());
    EXPECT_TRUE(store.histories().empty());
    EXPECT_FALSE(fs::exists(path()));
}

TEST_F(IvRankFile, AFailedWriteIsReportedAndLeavesTheOldFileWhole) {
    IvRankStore store;
    store.load(path());
    store.record_day("SPY", "2026-01-02", option(0.2, 100));
    const std::string written = read_text(path());
    testing::FileSizeLimit full_disk(1);  // stops root as well
    // This call already tries to write and fails, and the explicit save below makes the error
    // visible. The limit holds until the end of the test.
    store.record_day("SPY", "2026-01-03", option(0.3, 100));
    EXPECT_FALSE(store.save().ok());
    EXPECT_EQ(read_text(path()), written);
}

// Without a path a save has nothing to do and counts as a success, not as an error.
TEST(IvRankStore, SaveBeforeLoadDoesNothing) {
    IvRankStore store;
    store.record_day("SPY", "2026-01-02", option(0.2));
    EXPECT_TRUE(store.save().ok());
}

}  // namespace
}  // namespace kestrune
