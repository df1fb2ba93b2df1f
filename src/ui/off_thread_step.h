#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "foundation/time/cancellation.h"

// A step that waits on the network (a connect, a vault exchange, a download)
// run off the interface thread, so the window keeps drawing at its frame
// rate whatever the peer does: the frame reads the step's progress line and,
// once it ended, takes its outcome.
namespace kestrune::ui {

// What a running step shares with the window: the cancellation that ends
// it, and the line saying what it does now. Every member is safe from any
// thread.
class StepProgress {
public:
    Cancellation& cancellation() { return cancel_; }
    void report(std::string line);
    std::string line() const;

private:
    mutable std::mutex mutex_;
    std::string line_;     // guarded by mutex_
    Cancellation cancel_;  // its own lock
};

// One step at a time, with an outcome of type Outcome. Interface thread
// only; the worker it starts shares nothing with it but the record behind
// shared_. The worker is joined by shut_down() or the destructor, which
// must run before anything the step was handed goes.
template <typename Outcome>
class OffThreadStep {
public:
    using Work = std::function<Outcome(StepProgress&)>;

    OffThreadStep() = default;
    ~OffThreadStep() { shut_down(); }
    OffThreadStep(const OffThreadStep&) = delete;
    OffThreadStep& operator=(const OffThreadStep&) = delete;

    // Starts the work with its first progress line; false when a step is
    // running already or after shut_down().
    bool start(std::string first_line, Work work) {
        {
            const std::scoped_lock lock(shared_->mutex);
            if (shared_->busy || shared_->shut_down) return false;
            shared_->busy = true;
        }
        shared_->progress.report(std::move(first_line));
        // The last worker has published and is about to end.
        if (worker_.joinable()) worker_.join();
        // A cancel() that came after the last step ended is not this one's.
        shared_->progress.cancellation().reset();
        worker_ = std::jthread([shared = shared_, work = std::move(work)] {
            Outcome outcome = work(shared->progress);
            shared->progress.report({});
            const std::scoped_lock lock(shared->mutex);
            shared->busy = false;
            if (!shared->shut_down) shared->outcome = std::move(outcome);
        });
        return true;
    }

    bool busy() const {
        const std::scoped_lock lock(shared_->mutex);
        return shared_->busy;
    }
    // What the running step does now; empty when none runs.
    std::string progress() const { return shared_->progress.line(); }
    // The outcome of the last step that ended, once.
    std::optional<Outcome> take_outcome() {
        const std::scoped_lock lock(shared_->mutex);
        return std::exchange(shared_->outcome, std::nullopt);
    }

    // Ends the step in flight (its requests fail at once); it still ends
    // with an outcome of its own, and later steps may start.
    void cancel() { shared_->progress.cancellation().cancel(); }

    // Ends a step in flight (its requests fail at once) and waits for the
    // worker; no outcome is kept after it. Idempotent.
    void shut_down() {
        {
            const std::scoped_lock lock(shared_->mutex);
            shared_->shut_down = true;
            shared_->outcome.reset();
        }
        shared_->progress.cancellation().cancel();
        if (worker_.joinable()) worker_.join();
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        bool busy = false;               // guarded by mutex
        bool shut_down = false;          // guarded by mutex
        std::optional<Outcome> outcome;  // guarded by mutex
        StepProgress progress;           // its own locks
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::jthread worker_;  // last: joined before the record it uses goes
};

}  // namespace kestrune::ui
