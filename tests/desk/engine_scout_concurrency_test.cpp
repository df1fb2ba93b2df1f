#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"
#include "desk/engine_scout_fixture.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;

// The interface starts, cancels and reads the Scout and switches auto-scout
// while the worker runs the schedule and a second commanding thread connects
// and stops. Every start meets a finished thread joined or a running one
// refused: never a thread handle assigned while joinable, never a pass left
// running after stop().
TEST(EngineScoutConcurrency, StartsReadsAndStopsFromThreeThreadsWithTheWorkerRunning) {
    testing::ConnectedDeskFixture desk;
    testing::prepare_scout_broker(desk);
    EngineOptions options = desk.engine_options();
    options.worker = WorkerMode::thread;
    options.interval_clock = &steady_clock();
    auto engine = desk.make_engine(options);
    constexpr int kRounds = 4;
    {
        const DeadlockWatchdog watchdog;
        std::atomic<bool> reading{true};
        std::jthread interface_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                static_cast<void>(engine->connect());
                engine->set_auto_scout(i % 2 == 0);
                static_cast<void>(engine->start_scout());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (i % 2 == 1) engine->cancel_scout();
                engine->stop();
                EXPECT_FALSE(engine->scout_running());
            }
        });
        std::jthread second_thread([&] {
            for (int i = 0; i < kRounds * 4; ++i) {
                static_cast<void>(engine->start_scout());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::jthread reader([&] {
            while (reading.load()) {
                static_cast<void>(engine->scout_status());
                static_cast<void>(engine->scout_progress());
                static_cast<void>(engine->scout_results());
                static_cast<void>(engine->desk_status_report());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        interface_thread.join();
        second_thread.join();
        reading.store(false);
    }
    engine->stop();
    EXPECT_FALSE(engine->scout_running());
    EXPECT_FALSE(engine->is_running());
}

}  // namespace
}  // namespace kestrune
