#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "services/desk_lease.h"
#include "services/desk_lease_fixture.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::DeadlockWatchdog;
using testing::FakeVendorServer;
using testing::HttpReply;

// The desk-lease thread pulls, loads and resumes a desk and then holds it
// as fast as the host answers (its waits run on a fake clock), while the
// interface thread applies settings, reads the desk, asks the order gate
// and takes what the thread left for it; then the shutdown hand-back runs.
TEST(DeskLeaseConcurrency, TheLeaseThreadBesideInterfaceApplies) {
    testing::DeskLeaseFixture desk;
    desk.host.reply_json(testing::kPullPath, 200, testing::DeskLeaseFixture::pulled_desk(true, false));
    desk.host.reply_in_turn("POST", testing::kHoldPath,
                            {FakeVendorServer::json(200, json::object()), HttpReply::text(503, ""),
                             FakeVendorServer::json(200, {{"ok", true}}), HttpReply::text(503, ""),
                             FakeVendorServer::json(200, json::object())});
    desk.host.reply_json(testing::kReleasePath, 200, json::object());
    Engine& engine = *desk.engine;
    std::atomic<bool> holding{true};
    {
        const DeadlockWatchdog watchdog(std::chrono::seconds(60));
        std::jthread lease_thread(desk_lease_worker, desk.context());
        std::jthread interface_thread([&] {
            // At least two seconds, and on until the thread resumed the desk
            // (a loaded machine may take longer to connect it).
            const auto start = std::chrono::steady_clock::now();
            const auto running = [&] {
                const auto elapsed = std::chrono::steady_clock::now() - start;
                return elapsed < std::chrono::seconds(2) ||
                       (!engine.is_armed() && elapsed < std::chrono::seconds(30));
            };
            std::int32_t loads_seen = 0;
            for (int i = 0; running(); ++i) {
                SettingsRecord settings = engine.settings().desk();
                settings.max_position_pct = 5.0 + i % 7;
                engine.settings().apply_desk(settings, i % 10 == 0);
                static_cast<void>(engine.router().desk_lock_reason());
                static_cast<void>(engine.portfolio_summary());
                static_cast<void>(engine.holdings());
                static_cast<void>(engine.settings().connection());
                loads_seen = std::max(loads_seen, desk.link->desk_loads());
                static_cast<void>(desk.link->take_status());
                static_cast<void>(desk.lease->last_hold_ms.load());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(loads_seen, 1);
            desk.link->request_stop();
            holding.store(false);
        });
    }
    EXPECT_FALSE(holding.load());
    EXPECT_TRUE(engine.is_armed()) << "the pulled desk was armed and a hold was accepted";
    EXPECT_GT(desk.host.requests_to(testing::kHoldPath).size(), 3U);

    desk.lease->handed.store(true);
    EXPECT_TRUE(desk.handoff().hand_desk_to_online_host(engine.export_desk_state()).ok());
    EXPECT_EQ(engine.router().desk_lock_reason(), "desk handed to the online host");
}

}  // namespace
}  // namespace kestrune
