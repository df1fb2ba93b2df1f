#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;
using testing::WsAction;

// How long the threads run together: a few seconds in every test run;
// KESTRUNE_STRESS_SECONDS=60 for the long form by hand.
std::chrono::seconds stress_duration() {
    if (const char* text = std::getenv("KESTRUNE_STRESS_SECONDS")) {
        const int seconds = std::atoi(text);
        if (seconds > 0) return std::chrono::seconds(seconds);
    }
    return std::chrono::seconds(3);
}

// Quotes stream in and the worker runs its passes while the interface reads
// the desk's views and the hand-off thread exports, imports and resumes it.
TEST(EngineHandoffConcurrency, HandOffWhileTheDeskRunsAndTheInterfaceReads) {
    testing::ConnectedDeskFixture desk;
    EngineOptions options = desk.engine_options();
    options.worker = WorkerMode::thread;
    options.interval_clock = &steady_clock();
    auto engine = desk.make_engine(options);
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    const auto until = std::chrono::steady_clock::now() + stress_duration();
    const auto running = [until] { return std::chrono::steady_clock::now() < until; };
    std::atomic<int> imports{0};
    {
        // A hand-off round waits for the fake broker's request budget once it
        // is spent (90 market requests a minute), up to a minute: slow, not
        // stuck.
        const DeadlockWatchdog watchdog(stress_duration() + std::chrono::seconds(120));
        std::jthread quotes([&] {
            for (int i = 0; running(); ++i) {
                desk.tradier_ws.push(WsAction::send_text(R"({"type":"quote","symbol":"SPY","bid":)" +
                                                         std::to_string(400 + i % 10) + R"(,"ask":411})"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::jthread interface_thread([&] {
            while (running()) {
                EXPECT_LE(engine->positions().size(), 3U);
                static_cast<void>(engine->holdings());
                static_cast<void>(engine->portfolio_summary());
                static_cast<void>(engine->gate_health_text());
                static_cast<void>(engine->desk_status_report());
                engine->watchdog_check();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::jthread lease_thread([&] {
            for (int i = 0; running(); ++i) {
                const nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
                EXPECT_TRUE(state["ok"]);
                const nlohmann::json book = {{"cash", 20000.0 + i}, {"lots", {{{"symbol", "AAPL"}, {"qty", 1 + i % 3}, {"avg", 100.0}}}}};
                const bool live = i % 3 == 2;
                if (engine->import_desk_state(state["settings"].dump(), book.dump(), live)) ++imports;
                engine->resume_armed(live);
                // Each round reconnects, which spends the broker's request
                // budget; the pace keeps a short run inside it.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            }
        });
    }
    EXPECT_GT(imports.load(), 0);
    // The last hand-off left a desk that still answers as one.
    engine->stop();
    const nlohmann::json state = nlohmann::json::parse(engine->export_desk_state());
    EXPECT_TRUE(state["paper_book"].is_object());
}

}  // namespace
}  // namespace kestrune
