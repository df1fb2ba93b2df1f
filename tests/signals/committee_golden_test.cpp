/*
 * Pins the committee's output for fixed input by comparing one long text with a stored file. The
 * fixture bars become one base tape, each of the four books gets its own copy of that tape, and
 * the dumps are joined in loop order. Reordering the books therefore changes the text as much as a
 * changed verdict does.
 */
#include "signals/committee.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "signals/bar_resampling.h"
#include "signals/indicator_snapshot.h"
#include "signals/market_regime_classifier.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "indicator_fixtures.h"
#include "verdict_dump.h"

namespace kestrune {
namespace {

// The fixture's intraday bars as the trigger series, its daily bars as the
// higher timeframe and as the market index, for four books under their
// default settings. Any change that moves a verdict shows up here.
std::string verdicts_of_fixture() {
    const std::vector<Bar> intraday = testing::load_bars("intraday_bars.csv");
    const std::vector<Bar> daily = testing::load_bars("daily_bars.csv");
    // The clock stands 300,000 ms after the last intraday bar's stamp, so the snapshot does not
    // depend on the day the test runs.
    const testing::FakeClock clock(intraday.back().t_ms + 5 * 60 * 1000);

    BookTape base;
    base.trigger = build_indicator_snapshot(intraday, 14, clock);
    base.daily = build_daily_snapshot(daily);
    base.weekly = build_htf_snapshot(weekly_from_daily(daily));
    base.regime = classify_market_regime(daily, {});
    base.price = intraday.back().close;
    base.symbol = "KSTR";
    base.strategy = "Buy The Dip Uptrend";
    // This has to follow the snapshot assignment above, which would overwrite it.
    base.trigger.rvol = 1.8;

    std::string out;
    for (const char* book : {"swing_long", "swing_short", "day_long", "day_short"}) {
        BookTape tape = base;
        tape.book_name = book;
        // Searching from position 0 makes this a prefix test: "day_long" matches, "swing_long"
        // does not.
        tape.day_book = std::string(book).rfind("day_", 0) == 0;
        tape.short_side = std::string(book).find("short") != std::string::npos;
        SettingsRecord settings;
        settings.enable_probability_bloc = false;
        out += std::string("# ") + book + "\n" + testing::dump(evaluate_committee(tape, settings));
    }
    return out;
}

std::string read_golden() {
    // Binary mode keeps line endings as stored, since the comparison is byte for byte.
    std::ifstream in(std::string(KESTRUNE_FIXTURES_DIR) + "/committee/fixture_verdicts.txt", std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CommitteeGolden, FixtureBarsGiveThePinnedVerdicts) {
    testing::TempDir dir;
    ScopedDataFolder folder(dir.str());
    EXPECT_EQ(verdicts_of_fixture(), read_golden());
}

}  // namespace
}  // namespace kestrune
