#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/time/clock.h"

namespace kestrune {

// Ends one thread's blocking work from another: requests in flight that carry
// it fail at once (their sockets are shut down under them), waits on it
// return early, and no new request starts until it is reset. Its owner resets
// it only while no thread uses it, before starting the one that does.
// Every member is safe from any thread.
class Cancellation {
public:
    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel();
    void reset();
    bool cancelled() const;

    // Sleeps `ms` on the clock in short steps; false when cancelled before
    // the time was up.
    bool sleep_ms(Clock& clock, std::int64_t ms) const;

    // The HTTP client's socket hooks: a new socket of a request that carries
    // this (-1 once cancelled), and its close. A socket is only ever shut
    // down while it is registered, so a number the system hands out again is
    // never touched.
    int open_socket(int family, int type, int protocol);
    int close_socket(int fd);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;    // guarded by mutex_
    std::vector<int> sockets_;  // guarded by mutex_
};

}  // namespace kestrune
