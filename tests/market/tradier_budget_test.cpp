/*
 * Checks how RestBudget spaces out broker requests, on a fake clock so that waits cost no real
 * time. classify sorts a request into the market, account or trading class. acquire then takes a
 * slot in that class's sliding window, sleeping first if none is free, and returns the
 * milliseconds waited. adapt feeds in the broker's counters, which can change a class's limit and
 * hold it off, as back_off also does. Budget and clock keep their state within a test, so the
 * order of calls matters.
 */
#include "market/tradier/rest_budget.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"

namespace kestrune {
namespace {

using testing::FakeClock;

class RestBudgetTest : public ::testing::Test {
protected:
    // Takes n slots and requires that none of them waits, so n must fit in what the class has
    // left. A failed ASSERT leaves only this helper; the calling test goes on.
    void fill(RestBudget::RequestClass cls, int n, int reserve = 0) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(budget.acquire(cls, reserve), 0) << "request " << i;
    }

    FakeClock clock;
    RestBudget budget{clock};
};

struct ClassCase {
    const char* method;
    const char* path;
    RestBudget::RequestClass expected;
};

TEST(RestBudgetClassify, ByPathThenMethod) {
    // The path is looked at first: a POST under /markets is still market. Elsewhere the method
    // matters, but only on orders paths, so reading orders or posting to positions counts as
    // account.
    const ClassCase cases[] = {
        {"POST", "/markets/events/session", RestBudget::kMarket},
        {"GET", "/beta/markets/fundamentals/calendars", RestBudget::kMarket},
        {"GET", "/markets/quotes", RestBudget::kMarket},
        {"DELETE", "/accounts/VA1/orders/77", RestBudget::kTrading},
        {"POST", "/accounts/VA1/orders", RestBudget::kTrading},
        {"PUT", "/accounts/VA1/orders/77", RestBudget::kTrading},
        {"GET", "/accounts/VA1/orders", RestBudget::kAccount},
        {"GET", "/accounts/VA1/orders/77", RestBudget::kAccount},
        {"GET", "/user/profile", RestBudget::kAccount},
        {"post", "/accounts/VA1/orders", RestBudget::kAccount},  // method is exact
        {"POST", "/accounts/VA1/positions", RestBudget::kAccount},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RestBudget::classify(c.method, c.path), c.expected) << c.method << ' ' << c.path;
    }
}

TEST_F(RestBudgetTest, ReserveHoldsBackMarketSlotsOnly) {
    // 90 market slots less the reserve of 30 leave 60 that can be taken without waiting.
    fill(RestBudget::kMarket, 60, 30);
    EXPECT_EQ(budget.acquire(RestBudget::kAccount, 0), 0);
    EXPECT_EQ(budget.acquire(RestBudget::kTrading, 0), 0);
    // The 61st waits for the oldest of the 60 to leave the window.
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, 30), RestBudget::kWindowMs);
    const RestUsage usage = budget.usage();
    EXPECT_EQ(usage.market_used, 1);  // the first 60 left with the window
    EXPECT_EQ(usage.market_limit, 90);
}

TEST_F(RestBudgetTest, ReserveAboveTheLimitStillLetsOneThrough) {
    // Taking 500 from 90 would leave no slot at all and the class could never proceed, so one slot
    // stays usable.
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, 500), 0);
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, 500), RestBudget::kWindowMs);
}

TEST_F(RestBudgetTest, NegativeReserveCountsAsNone) {
    fill(RestBudget::kMarket, 90, -40);
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, -40), RestBudget::kWindowMs);
}

TEST_F(RestBudgetTest, WaitsInSlicesForTheOldestToLeave) {
    fill(RestBudget::kTrading, 1);
    // One request at 0 s and 44 at 30 s fill the 45 trading slots. The first leaves the 60 s
    // window 30 s from now, hence the expected wait.
    clock.advance(30'000);
    fill(RestBudget::kTrading, 44);
    const std::int64_t slept_before = clock.total_slept_ms();
    EXPECT_EQ(budget.acquire(RestBudget::kTrading, 0), 30'000);
    EXPECT_EQ(clock.total_slept_ms() - slept_before, 30'000);
}

struct AdaptCase {
    bool production;
    int allowed;
    int expected_limit;
};

TEST_F(RestBudgetTest, LimitFollowsThreeQuartersOfTheAllowanceUpToTheCap) {
    // 120 * 3/4 = 90 and 60 * 3/4 = 45. 10 and 1 both end at the floor of 8, 1000 is cut to the
    // production cap of 90, and the non-production row is cut to 45.
    const AdaptCase cases[] = {
        {true, 120, 90}, {true, 60, 45}, {true, 10, 8}, {true, 1, 8},
        {true, 1000, 90}, {false, 120, 45}, {true, 120, 90},  // rises again after 10
    };
    for (const auto& c : cases) {
        budget.set_endpoint(c.production);
        budget.adapt(RestBudget::kMarket, c.allowed, 0, -1);
        EXPECT_EQ(budget.limit(RestBudget::kMarket), c.expected_limit) << c.allowed;
    }
}

TEST_F(RestBudgetTest, SetEndpointRestoresTheCaps) {
    budget.adapt(RestBudget::kMarket, 60, 0, -1);
    budget.adapt(RestBudget::kAccount, 60, 0, -1);
    budget.set_endpoint(true);
    EXPECT_EQ(budget.usage().market_limit, 90);
    EXPECT_EQ(budget.usage().account_limit, 90);
    budget.set_endpoint(false);
    const RestUsage usage = budget.usage();
    EXPECT_EQ(usage.market_limit, 45);
    EXPECT_EQ(usage.account_limit, 45);
    EXPECT_EQ(usage.trading_limit, 45);
}

struct HoldOffCase {
    const char* name;
    int allowed, used, available;
    std::int64_t expected_wait;
};

TEST_F(RestBudgetTest, HoldsOffWhenTheAllowanceIsSpent) {
    // 90 used of 120 is exactly three quarters and already holds off; 89 does so only when
    // available is 0. An available of -1 means the header was absent.
    const HoldOffCase cases[] = {
        {"no headers", 0, 0, -1, 0},
        {"nearly used up", 120, 90, 30, 15'000},
        {"below three quarters", 120, 89, 0, 15'000},  // available 0 still holds off
        {"room left", 120, 89, 31, 0},
        {"available 0 without allowance", 0, 0, 0, 15'000},
    };
    for (const auto& c : cases) {
        clock.advance(RestBudget::kWindowMs);  // a clean window and no hold-off
        budget.set_endpoint(true);
        budget.adapt(RestBudget::kAccount, c.allowed, c.used, c.available);
        EXPECT_EQ(budget.acquire(RestBudget::kAccount, 0), c.expected_wait) << c.name;
        EXPECT_EQ(budget.acquire(RestBudget::kMarket, 0), 0) << c.name << ": other classes go on";
    }
}

TEST_F(RestBudgetTest, BackOffHoldsTheClassForFiveSeconds) {
    budget.back_off(RestBudget::kMarket);
    EXPECT_EQ(budget.acquire(RestBudget::kTrading, 0), 0);
    // The wait itself moves the fake clock past the hold-off, so the next call goes straight
    // through.
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, 0), 5'000);
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, 0), 0);
}

TEST_F(RestBudgetTest, BackOffNeverShortensALongerHoldOff) {
    // The spent allowance sets a 15 s hold-off; the 5 s back-off would end sooner, so the later
    // end is kept.
    budget.adapt(RestBudget::kMarket, 120, 120, 0);
    budget.back_off(RestBudget::kMarket);
    EXPECT_EQ(budget.acquire(RestBudget::kMarket, 0), 15'000);
}

TEST_F(RestBudgetTest, SleepSlicesStayBetweenTwentyMillisecondsAndTwoSeconds) {
    // An empty class that is held off re-checks after no less than 250 ms.
    budget.back_off(RestBudget::kAccount);
    // Only 10 ms of the 5,000 ms hold-off remain, yet the re-check comes after 250 ms.
    clock.advance(4'990);
    EXPECT_EQ(budget.acquire(RestBudget::kAccount, 0), 250);
    // A full class whose oldest request leaves in 5 ms sleeps 20 ms.
    fill(RestBudget::kTrading, 45);
    clock.advance(RestBudget::kWindowMs - 5);
    EXPECT_EQ(budget.acquire(RestBudget::kTrading, 0), 20);
}

}  // namespace
}  // namespace kestrune
