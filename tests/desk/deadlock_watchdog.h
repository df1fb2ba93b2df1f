#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/wait_limit.h"

namespace kestrune::testing {

// Ends the test program when the work in its scope does not finish in time:
// a deadlocked thread cannot be joined, so failing loudly is all that is
// left.
class DeadlockWatchdog {
public:
    explicit DeadlockWatchdog(std::chrono::seconds limit = kWaitLimit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "desk commands deadlocked\n");
                  std::abort();
              }
          }) {}
    ~DeadlockWatchdog() {
        {
            const std::scoped_lock lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
    }
    DeadlockWatchdog(const DeadlockWatchdog&) = delete;
    DeadlockWatchdog& operator=(const DeadlockWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;  // mutex_
    std::jthread thread_;
};

}  // namespace kestrune::testing
