#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "foundation/time/clock.h"

namespace kestrune::testing {

// An interval clock that runs at the machine's pace and that the test can
// push ahead: a sleep ends when its time is up either way. For a desk on its
// own threads whose waits (a spent request budget) the test would otherwise
// sit out in real time. Every member is safe from any thread.
class RunningClock final : public Clock {
public:
    explicit RunningClock(std::int64_t start_ms = 1'000'000) : pushed_(start_ms) {}

    std::int64_t now_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now() - start_).count() + pushed_.load();
    }

    void sleep_ms(std::int64_t ms) override {
        if (ms <= 0) return;
        const std::int64_t until = now_ms() + ms;
        std::unique_lock lock(mutex_);
        for (std::int64_t now = now_ms(); now < until; now = now_ms()) {
            pushed_cv_.wait_for(lock, std::chrono::milliseconds(until - now));
        }
    }

    // Moves the clock `ms` ahead at once, ending the sleeps that reach their
    // time.
    void advance(std::int64_t ms) {
        {
            // Under the sleepers' lock, so none misses the push between
            // reading the time and waiting.
            const std::scoped_lock lock(mutex_);
            pushed_ += ms;
        }
        pushed_cv_.notify_all();
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> pushed_;
    std::mutex mutex_;
    std::condition_variable pushed_cv_;
};

}  // namespace kestrune::testing
