#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;
using testing::WsAction;

// Two commanding threads (the interface and the desk-lease hand-off) connect,
// arm, switch the route and stop while the worker runs and quotes stream in.
// Before the lifecycle lock, a stop racing a start assigned to a joinable
// std::thread (std::terminate) and a reconnect freed the adapter under the
// worker.
TEST(EngineCommandsConcurrency, CommandsFromTwoThreadsWithTheWorkerRunning) {
    testing::ConnectedDeskFixture desk;
    EngineOptions options = desk.engine_options();
    options.worker = WorkerMode::thread;
    options.interval_clock = &steady_clock();
    auto engine = desk.make_engine(options);
    constexpr int kRounds = 6;
    {
        // Every connect and route switch reads the account, and Tradier's REST
        // cap may hold a command for up to its one-minute window: only a wait
        // well past that is a deadlock.
        const DeadlockWatchdog watchdog{std::chrono::seconds(150)};
        std::atomic<bool> streaming{true};
        std::jthread quotes([&] {
            for (int i = 0; streaming.load(); ++i) {
                desk.tradier_ws.push(WsAction::send_text(R"({"type":"quote","symbol":"SPY","bid":)" +
                                                         std::to_string(400 + i % 10) + R"(,"ask":401})"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::jthread interface_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                static_cast<void>(engine->connect());
                EXPECT_TRUE(engine->arm_orders().ok());
                static_cast<void>(engine->set_live(i % 2 == 0, false));
                engine->pause_orders();
                engine->stop();
            }
        });
        std::jthread lease_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                static_cast<void>(engine->connect());
                static_cast<void>(engine->set_live(i % 2 == 1, i % 3 == 0));
                EXPECT_TRUE(engine->arm_orders().ok());
                engine->watchdog_check();
                static_cast<void>(engine->market().market_text());
            }
        });
        interface_thread.join();
        lease_thread.join();
        streaming.store(false);
    }
    engine->stop();
    EXPECT_FALSE(engine->is_running());
    EXPECT_FALSE(engine->is_connected());
}

}  // namespace
}  // namespace kestrune
