/*
 * Pins the exact results of the small text rules: signed values, waiting dots, broker names and
 * local times. The first three are plain input and output checks. The time checks depend on the
 * process-wide TZ variable, so their fixture swaps the zone in first and restores it afterwards.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/palette.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

TEST(TextRules, SignedValuesCarryTheirSignAndColour) {
    struct Case {
        double value;
        const char* label;
        Rgba colour;
    };
    // The sign comes from the value before rounding: -0.004 rounds to zero but still prints
    // "-0.00" in the loss colour, while 0.0 counts as a gain.
    const std::vector<Case> cases = {
        {0.0, "+0.00", palette::kGain},        {12.345, "+12.35", palette::kGain},
        {-0.004, "-0.00", palette::kLoss},     {-1234.5, "-1234.50", palette::kLoss},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signed_value_label(c.value), c.label) << c.value;
        EXPECT_EQ(signed_value_colour(c.value), c.colour) << c.value;
    }
    // Huge and missing values print without overflowing and read as losses
    // only when below zero.
    EXPECT_EQ(signed_value_label(1e300).substr(0, 2), "+1");
    // NaN fails every ordering test, so a rule of gain for value >= 0 yields kLoss, while loss for
    // value < 0 would yield kGain.
    EXPECT_EQ(signed_value_colour(std::numeric_limits<double>::quiet_NaN()), palette::kLoss);
}

TEST(TextRules, ThinkingDotsCycleTwoAndAHalfTimesASecond) {
    // A step lasts 0.4 s: 1.19 * 2.5 = 2.975 floors to 2, the third text, and 1.2 * 2.5 = 3 wraps
    // to one dot. In doubles 1.2 / 0.4 falls just under 3, so dividing would miss that wrap.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "."},  {0.39, "."}, {0.4, ".."}, {0.79, ".."}, {0.8, "..."}, {1.19, "..."}, {1.2, "."},
        {-3, "."},   {std::numeric_limits<double>::infinity(), "."},
    };
    for (const auto& [seconds, dots] : cases) EXPECT_EQ(thinking_dots(seconds), dots) << seconds;
}

TEST(TextRules, BrokerKeysReadAsTheirProductNames) {
    EXPECT_EQ(broker_display_name("alpaca_pro"), "Alpaca Pro");
    EXPECT_EQ(broker_display_name("alpaca"), "Alpaca");
    EXPECT_EQ(broker_display_name("tradier"), "Tradier");
    // Matching is case-sensitive, and a key without a match falls back to Tradier.
    EXPECT_EQ(broker_display_name(""), "Tradier");
    EXPECT_EQ(broker_display_name("ALPACA"), "Tradier");
}

// Runs with the zone set to New York and puts the old one back.
class LocalTimeText : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        had_zone = zone != nullptr;
        // Copied because setenv may invalidate the pointer from getenv.
        if (had_zone) saved_zone = zone;
        setenv("TZ", "America/New_York", 1);
        tzset();
    }
    void TearDown() override {
        if (had_zone) {
            setenv("TZ", saved_zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    bool had_zone = false;
    std::string saved_zone;
};

TEST_F(LocalTimeText, DropsTheHoursLeadingZeroButKeepsTheDays) {
    // 2025-03-07 09:30 and 12:05 Eastern (EST, UTC-5).
    constexpr std::int64_t kMorning = 1'741'357'800'000;
    constexpr std::int64_t kNoon = 1'741'367'100'000;
    struct Case {
        std::int64_t ms;
        const char* format;
        const char* text;
    };
    // A zero at the start of the text goes whichever field wrote it, so "%d" alone gives "7", yet
    // "Mar 07" keeps its own.
    const std::vector<Case> cases = {
        {kMorning, "%b %d, %I:%M %p", "Mar 07, 9:30 AM"},
        {kMorning, "%I:%M %p", "9:30 AM"},
        {kNoon, "%I:%M %p", "12:05 PM"},
        {kNoon, "%b %d, %I:%M %p", "Mar 07, 12:05 PM"},
        {kMorning, "%d", "7"},
        {kMorning, "", ""},
        {0, "%I:%M %p", ""},
        {-60'000, "%I:%M %p", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(local_time_text(c.ms, c.format), c.text) << c.format << " " << c.ms;
    EXPECT_EQ(local_time_text(kMorning, nullptr), "");
    // A format longer than the buffer gives nothing rather than a cut text.
    EXPECT_EQ(local_time_text(kMorning, std::string(200, 'x').c_str()), "");
    // Far outside the calendar: no crash, some text or none.
    (void)local_time_text(std::numeric_limits<std::int64_t>::max(), "%Y");
}

}  // namespace
}  // namespace kestrune::ui
