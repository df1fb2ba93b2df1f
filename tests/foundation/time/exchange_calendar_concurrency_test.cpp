#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/time/eastern_time.h"
#include "foundation/time/exchange_calendar.h"

namespace {

// Each thread keeps its own calendar year and all share the daylight table
// built on first use: threads that switch years at once still each see
// their own year's days, and the first calls race to build the table.
TEST(ExchangeCalendarConcurrency, ThreadsSwitchingYearsSeeTheirOwnDays) {
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &wrong] {
                for (int i = 0; i < 2000; ++i) {
                    const int year = 2020 + (i + t) % 8;
                    // Of 2020-2027 only 2022 has its Christmas on a Sunday,
                    // observed on Monday the 26th.
                    if (!kestrune::is_exchange_holiday(year, 12, 25)) ++wrong;
                    if (kestrune::is_exchange_holiday(year, 12, 26) != (year == 2022)) ++wrong;
                    const kestrune::EasternTime noon = kestrune::eastern_parts(
                        kestrune::eastern_to_utc(year, 7, 1, 12, 0) * 1000);
                    if (noon.hour != 12 || noon.month != 7) ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
