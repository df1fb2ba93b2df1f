/*
 * Implements the two real clocks behind the Clock interface, one reading wall time and one reading
 * monotonic time. Both sleep the calling thread for real.
 */
#include "foundation/time/clock.h"

#include <chrono>
#include <thread>

namespace kestrune {
namespace {

class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    void sleep_ms(std::int64_t ms) override {
        // Zero or negative durations return at once.
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

class SteadyClock final : public Clock {
public:
    std::int64_t now_ms() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_ms(std::int64_t ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

}  // namespace

Clock& steady_clock() {
    // Built on the first call, and C++ makes that initialisation thread-safe. The object has no
    // fields, so threads can share the returned reference.
    static SteadyClock clock;
    return clock;
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace kestrune
