#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "market/alpaca_pacing.h"

namespace kestrune {
namespace {

// Real time sped up a thousandfold: one real microsecond is one clock
// millisecond. Sleepers really sleep side by side, as threads do in the desk,
// so the pacing window of 60 s passes in 60 ms.
class FastClock final : public Clock {
public:
    std::int64_t now_ms() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(steady_clock::now() - start_).count();
    }
    void sleep_ms(std::int64_t ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(ms));
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Many callers wait for a full window at the same time. However they wake,
// no 60-second span may ever hold more sends than the cap.
TEST(AlpacaPacingConcurrency, ConcurrentWaitersNeverExceedTheCap) {
    constexpr int kCap = 5;
    constexpr int kThreads = 8;
    constexpr int kPerThread = 5;
    FastClock clock;
    AlpacaPacing pacing(clock);

    std::mutex sends_mutex;
    std::vector<std::int64_t> sends;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::int64_t sent = pacing.acquire(kCap);
                std::scoped_lock lock(sends_mutex);
                sends.push_back(sent);
            }
        });
    }
    for (std::jthread& thread : threads) thread.join();

    ASSERT_EQ(sends.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::sort(sends.begin(), sends.end());
    for (std::size_t i = kCap; i < sends.size(); ++i) {
        EXPECT_GE(sends[i] - sends[i - kCap], AlpacaPacing::kWindowMs) << "send " << i;
    }
}

}  // namespace
}  // namespace kestrune
