#include "market/alpaca/alpaca_pacing.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::FakeClock;

TEST(AlpacaPacing, LastRequestInsideTheCapDoesNotWaitTheNextOneDoes) {
    FakeClock clock;
    AlpacaPacing pacing(clock);
    const std::int64_t start = clock.now_ms();
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(pacing.acquire(150));
        clock.advance(10);
    }
    EXPECT_EQ(clock.total_slept_ms(), 0);
    EXPECT_EQ(pacing.requests_in_window(), 150);

    const std::int64_t sent = pacing.acquire(150).value();
    EXPECT_EQ(sent, start + AlpacaPacing::kWindowMs);  // when the first is 60 s old
    EXPECT_GT(clock.total_slept_ms(), 0);
    EXPECT_EQ(pacing.requests_in_window(), 150);
}

TEST(AlpacaPacing, ReserveLowersTheLimitButNeverBelowOne) {
    struct Case {
        int cap;
        int reserve;
        int free_requests;
    };
    const Case cases[] = {{150, 30, 120}, {150, 150, 1}, {150, 400, 1}, {10, -5, 10}, {10, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cap " << c.cap << " reserve " << c.reserve);
        FakeClock clock;
        AlpacaPacing pacing(clock);
        pacing.set_reserve(c.reserve);
        for (int i = 0; i < c.free_requests; ++i) ASSERT_TRUE(pacing.acquire(c.cap));
        EXPECT_EQ(clock.total_slept_ms(), 0);
        ASSERT_TRUE(pacing.acquire(c.cap));
        EXPECT_EQ(clock.total_slept_ms(), AlpacaPacing::kWindowMs);
    }
}

TEST(AlpacaPacing, NegativeReserveIsStoredAsZero) {
    FakeClock clock;
    AlpacaPacing pacing(clock);
    pacing.set_reserve(30);
    pacing.set_reserve(-5);
    EXPECT_EQ(pacing.reserve(), 0);
}

TEST(AlpacaPacing, EntriesAgeOutAfterSixtySeconds) {
    FakeClock clock;
    AlpacaPacing pacing(clock);
    pacing.acquire(2);
    clock.advance(30'000);
    pacing.acquire(2);
    EXPECT_EQ(pacing.requests_in_window(), 2);
    clock.advance(30'000);
    EXPECT_EQ(pacing.requests_in_window(), 1);
    pacing.acquire(2);
    EXPECT_EQ(clock.total_slept_ms(), 0);
}

}  // namespace
}  // namespace kestrune
