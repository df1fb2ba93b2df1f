/*
 * Stresses one runner from many threads to check that passes do not overlap and that each pass
 * gives its reserve back. The first test lines eight threads up at a barrier, lets them call
 * start() together and holds the winning pass inside the host until all eight calls have returned.
 * The second mixes settings changes, schedule checks, starts, reads and stops without lining them
 * up. Both read the fake host's record only after their threads have been joined.
 */
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scout/fake_scout_host.h"
#include "scout/scout_runner.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using kestrune::ScoutRunner;
using kestrune::testing::FakeScoutHost;

constexpr int kThreads = 8;
constexpr int kRounds = 100;

// Holds each pass at its first host call until the test lets it go, so a
// pass cannot end while the other callers are still trying to start one. The
// hold is bounded: a runner that started two passes would otherwise leave the
// second caller joining the first for ever.
class PassGate {
public:
    // Each pass takes the next number and waits until that many releases have been made, so
    // release n lets go of pass n. Because these are counts, a release that comes before the wait
    // begins is not lost.
    void hold() {
        std::unique_lock lock(mutex_);
        const int mine = ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return released_ >= mine; });
    }
    void release_one() {
        const std::scoped_lock lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    bool wait_held(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    int released_ = 0;
};

TEST(ScoutRunnerConcurrency, EightThreadsStartingAtOnceStartOnePass) {
    kestrune::testing::TempDir folder;
    kestrune::testing::FakeClock wall;
    kestrune::testing::FakeClock steady;
    FakeScoutHost host;
    PassGate gate;
    host.on_call = [&gate](std::string_view call, const std::string&) {
        if (call == "set_rest_reserve") gate.hold();
    };
    ScoutRunner runner(host, folder.str(), wall, steady);

    std::atomic<int> started{0};
    std::atomic<bool> abort{false};
    std::vector<int> started_per_round;
    // Nine parties: the eight callers and the test thread. When round_end opens, every caller has
    // counted its result, so the exchange below reads a whole round's starts and sets the count
    // back to zero before the next round can begin.
    std::barrier round_start(kThreads + 1);
    std::barrier round_end(kThreads + 1);
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([&] {
                for (int round = 0; round < kRounds; ++round) {
                    round_start.arrive_and_wait();
                    if (abort.load()) return;
                    if (runner.start()) started.fetch_add(1);
                    round_end.arrive_and_wait();
                }
            });
        }
        for (int round = 0; round < kRounds; ++round) {
            round_start.arrive_and_wait();
            round_end.arrive_and_wait();
            started_per_round.push_back(started.exchange(0));
            const bool held = gate.wait_held(round + 1);
            gate.release_one();
            if (started_per_round.back() != 1 || !held || !host.wait_for_passes(runner, round + 1)) {
                abort.store(true);
                // The flag is set before this arrival, so callers let through by the barrier see
                // it and return. After the last round they have left the loop, and arriving here
                // would wait for ever.
                if (round + 1 < kRounds) round_start.arrive_and_wait();  // the callers are still looping
                break;
            }
        }
    }
    for (std::size_t round = 0; round < started_per_round.size(); ++round) {
        EXPECT_EQ(started_per_round[round], 1) << "round " << round;
    }
    ASSERT_EQ(started_per_round.size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(host.record().passes, kRounds);
    EXPECT_EQ(host.record().cleared.size(), static_cast<std::size_t>(kRounds));
}

// The UI switching auto-scout and reading, the worker checking the schedule
// and the desk stopping, all at once: never two passes at a time, and every
// thread joined.
TEST(ScoutRunnerConcurrency, ScheduleReadersAndStopMeetOnePassAtATime) {
    kestrune::testing::TempDir folder;
    kestrune::testing::FakeClock wall;
    kestrune::testing::FakeClock steady;
    FakeScoutHost host;
    kestrune::MarketClock clock;
    clock.state = "open";
    host.set_market("open", clock);
    ScoutRunner runner(host, folder.str(), wall, steady);
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) runner.set_auto_scout(i % 2 == 0);
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                // The steady clock moves 16 minutes per check, just over the 15-minute floor on
                // the interval, so scheduled starts keep falling due while the wall clock stands
                // still.
                steady.advance(16 * 60'000);
                runner.auto_scout_check();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 400; ++i) {
                (void)runner.start();
                (void)runner.status();
                (void)runner.results();
                (void)runner.progress();
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                runner.cancel_and_join();
                std::this_thread::yield();
            }
        });
    }
    // This join comes after the other threads are gone; an earlier one could be followed by a new
    // start(), and running() might then be true.
    runner.cancel_and_join();
    EXPECT_FALSE(runner.running());
    const auto record = host.record();
    EXPECT_GT(record.passes, 0);
    EXPECT_EQ(record.most_at_once, 1);
    EXPECT_EQ(record.cleared.size(), static_cast<std::size_t>(record.passes));
}

}  // namespace
