#include "foundation/time/clock.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(SteadyClock, NeverGoesBackAndSleepsAtLeastTheTimeAsked) {
    Clock& clock = steady_clock();
    const std::int64_t start = clock.now_ms();
    clock.sleep_ms(5);
    const std::int64_t after = clock.now_ms();
    EXPECT_GE(after - start, 5);
    clock.sleep_ms(-1);  // no wait
    EXPECT_GE(clock.now_ms(), after);
}

}  // namespace
}  // namespace kestrune
