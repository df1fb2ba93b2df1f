#include "signals/indicators/eastern_session.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time/eastern_time.h"

namespace kestrune {
namespace {

std::int64_t eastern_ms(int year, int month, int day, int hour, int minute) {
    return eastern_to_utc(year, month, day, hour, minute) * 1000;
}

TEST(SessionStamp, DateKeyMinuteAndRegularSession) {
    const SessionStamp open = session_stamp(eastern_ms(2025, 7, 3, 9, 30));
    EXPECT_EQ(open.date_key, 20250703);
    EXPECT_EQ(open.minute_of_day, 570);
    EXPECT_TRUE(open.in_regular_session());
    EXPECT_TRUE(session_stamp(eastern_ms(2025, 7, 3, 15, 59)).in_regular_session());
    EXPECT_FALSE(session_stamp(eastern_ms(2025, 7, 3, 16, 0)).in_regular_session());
    EXPECT_FALSE(session_stamp(eastern_ms(2025, 7, 3, 9, 29)).in_regular_session());
    for (std::int64_t undated : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_FALSE(session_stamp(undated).dated());
        EXPECT_FALSE(session_stamp(undated).in_regular_session());
    }
}

// The stamper's hourly shortcut must agree with a full conversion at every
// minute, including the hours around both clock changes and odd seconds.
TEST(SessionStamper, AgreesWithFullConversionAcrossClockChanges) {
    SessionStamper stamper;
    for (const auto& [month, day] : {std::pair{3, 8}, std::pair{11, 1}}) {
        const std::int64_t from = eastern_ms(2025, month, day, 20, 0);
        for (std::int64_t t = from; t < from + 2 * 86'400'000; t += 60'000 + 7) {
            const SessionStamp expected = session_stamp(t);
            const SessionStamp actual = stamper.stamp(t);
            ASSERT_EQ(actual.date_key, expected.date_key) << t;
            ASSERT_EQ(actual.minute_of_day, expected.minute_of_day) << t;
        }
    }
    for (std::int64_t t : {std::int64_t{1}, std::int64_t{0}, std::int64_t{3'599'999},
                           std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_EQ(stamper.stamp(t).date_key, session_stamp(t).date_key) << t;
        EXPECT_EQ(stamper.stamp(t).minute_of_day, session_stamp(t).minute_of_day) << t;
    }
}

// The hours a thread converted are kept: a later stamper, hours met out of
// order and hours that share a place in the kept table (a multiple of 2048
// hours apart, across a clock change) still agree with a full conversion.
TEST(SessionStamper, KeptHoursAgreeWithFullConversionInAnyOrder) {
    constexpr std::int64_t kHour = 3'600'000;
    std::vector<std::int64_t> times;
    const std::int64_t from = eastern_ms(2025, 3, 7, 9, 31) + 17;
    for (std::int64_t k = 0; k < 72; ++k) {
        times.push_back(from + k * kHour);
        times.push_back(from + k * kHour + 2048 * kHour);  // early November, past the fall change
        times.push_back(from + k * kHour - 4 * 2048 * kHour);
    }
    for (int round = 0; round < 3; ++round) {
        SessionStamper stamper;
        for (std::size_t i = 0; i < times.size(); ++i) {
            const std::int64_t t = times[(i * 7 + static_cast<std::size_t>(round) * 13) % times.size()];
            const SessionStamp expected = session_stamp(t);
            const SessionStamp actual = stamper.stamp(t);
            ASSERT_EQ(actual.date_key, expected.date_key) << t;
            ASSERT_EQ(actual.minute_of_day, expected.minute_of_day) << t;
        }
    }
}

}  // namespace
}  // namespace kestrune
