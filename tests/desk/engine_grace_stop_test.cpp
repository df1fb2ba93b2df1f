#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/pass_bars.h"
#include "desk/seeded_desk_folder.h"
#include "desk/tradier_quote_reply.h"

namespace kestrune {
namespace {

using testing::HttpReply;

constexpr const char* kTicker = "KSTR";
constexpr double kAverage = 100.00;
constexpr double kRisk = 4.00;  // the initial stop sits 4.00 from the average
constexpr std::int64_t kFreshEntryAgeMs = 60'000;
constexpr std::int64_t kOldEntryAgeMs = 3'600'000;

std::string describe(const SymbolState& row) {
    std::string out = "qty " + std::to_string(row.qty) + " avg " + std::to_string(row.avg_price) + " stop " +
                      std::to_string(row.stop_price) + " peak " + std::to_string(row.peak_price) + "\n";
    for (const std::string& line : row.reasons) out += line + "\n";
    return out;
}

// A day lot of 30 shares at 100.00 with one R of 4.00, held over a restart:
// the row comes back with the stop it had, and its entry is either a minute
// old (inside the entry grace) or an hour old.
struct GraceStopCase {
    const char* name;
    bool short_side;
    bool in_grace;
    double row_stop;
};

void PrintTo(const GraceStopCase& c, std::ostream* os) { *os << c.name; }

class GraceStop : public ::testing::TestWithParam<GraceStopCase>, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override {
        const GraceStopCase& c = GetParam();
        folder.wall.set(testing::kPassMondayMorningMs);
        tradier.reply("GET", "/markets/clock", testing::clock_reply("open"));
        tradier.reply("GET", "/markets/history", HttpReply::text(200, testing::daily_history(250)));
        tradier.reply("GET", "/markets/timesales", HttpReply::text(200, testing::timesales(3, 390, 60, 50)));

        SymbolState held;
        held.symbol = kTicker;
        held.set_position(c.short_side ? -30 : 30, kAverage);
        held.initial_risk = kRisk;
        held.stop_price = c.row_stop;
        held.target_price = c.short_side ? kAverage - 3 * kRisk : kAverage + 3 * kRisk;
        held.peak_price = kAverage;
        held.day_entry = true;
        held.entry_book = c.short_side ? "day_short" : "day_long";
        held.entry_ts_ms = folder.wall.now_ms() - (c.in_grace ? kFreshEntryAgeMs : kOldEntryAgeMs);
        const Status seeded = testing::seed_desk_folder(folder.data(), folder.wall, {held});
        ASSERT_TRUE(seeded.ok()) << seeded.message();

        engine = make_engine(engine_options());
        engine->settings().set_book_enabled(BookKind::day_long, true);
        engine->settings().set_book_enabled(BookKind::day_short, true);
        const Result<std::string> report = engine->connect();
        ASSERT_TRUE(report.ok()) << report.error();
    }

    // One pass with the price a little in the lot's favour, between its stop
    // and its target.
    SymbolState pass() {
        const double last = GetParam().short_side ? kAverage - 0.20 : kAverage + 0.20;
        tradier.reply("GET", "/markets/quotes",
                      testing::tradier_quote_reply(kTicker, last - 0.01, last + 0.01, last, folder.wall.now_ms()));
        EXPECT_TRUE(engine->broker_session().quotes({kTicker}).ok());
        engine->passes().run(kTicker);
        return *engine->symbol_row(kTicker);
    }

    std::unique_ptr<Engine> engine;
};

// The entry grace keeps the trail from tightening a fresh lot's stop past
// its initial level; it never pulls a stop the lot already holds back to
// that level.
TEST_P(GraceStop, ThePassNeverLoosensTheStopTheLotHolds) {
    const GraceStopCase& c = GetParam();
    const SymbolState after = pass();
    ASSERT_EQ(after.qty, 30) << describe(after);
    ASSERT_EQ(after.is_short(), c.short_side) << describe(after);
    if (c.short_side) {
        EXPECT_LE(after.stop_price, c.row_stop + 1e-9) << describe(after);
    } else {
        EXPECT_GE(after.stop_price, c.row_stop - 1e-9) << describe(after);
    }
    const double initial_stop = c.short_side ? kAverage + kRisk : kAverage - kRisk;
    const bool looser_than_initial = c.short_side ? c.row_stop > initial_stop : c.row_stop < initial_stop;
    if (c.in_grace && looser_than_initial) {
        // In the grace the trail may close a looser stop up to the initial
        // level, no further.
        if (c.short_side) {
            EXPECT_GE(after.stop_price, initial_stop - 1e-9) << describe(after);
        } else {
            EXPECT_LE(after.stop_price, initial_stop + 1e-9) << describe(after);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraceStop,
    ::testing::Values(GraceStopCase{"long_in_grace_stop_above_initial", false, true, 98.00},
                      GraceStopCase{"long_in_grace_stop_below_initial", false, true, 95.00},
                      GraceStopCase{"long_after_grace_stop_above_initial", false, false, 98.00},
                      GraceStopCase{"long_after_grace_stop_below_initial", false, false, 95.00},
                      GraceStopCase{"short_in_grace_stop_below_initial", true, true, 102.00},
                      GraceStopCase{"short_in_grace_stop_above_initial", true, true, 105.00},
                      GraceStopCase{"short_after_grace_stop_below_initial", true, false, 102.00},
                      GraceStopCase{"short_after_grace_stop_above_initial", true, false, 105.00}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
