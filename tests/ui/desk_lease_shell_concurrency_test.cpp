#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"
#include "services/vendor_session.h"
#include "support/fake_clock.h"
#include "support/fake_vendor_server.h"
#include "ui/desk_lease_shell.h"

namespace kestrune::ui {
namespace {

using nlohmann::json;
using testing::FakeVendorServer;
using testing::HttpReply;

// The window's side of the lease while its thread runs flat out (its waits
// on a fake clock): every frame refreshes from the thread, applies a
// setting and asks the order gate; then the shutdown hand-back stops the
// thread and releases the desk.
TEST(DeskLeaseShellConcurrency, FramesBesideTheLeaseThreadThenTheHandBack) {
    testing::ConnectedDeskFixture desk;
    auto engine = desk.make_engine(desk.engine_options());
    FakeVendorServer host;
    host.reply_json("/api/handoff/pull", 200,
                    {{"empty", false},
                     {"armed", true},
                     {"live", false},
                     {"settings", {{"watchlist", {"SPY", "AAPL"}}}},
                     {"paper_book", json::object()}});
    host.reply_in_turn("POST", "/api/handoff/hold",
                       {HttpReply::text(502, ""), FakeVendorServer::json(200, json::object()),
                        HttpReply::text(502, ""), FakeVendorServer::json(200, {{"ok", true}})});
    host.reply_json("/api/handoff/release", 200, json::object());
    auto session = std::make_shared<SharedAccountSession>();
    AccountSession signed_in = testing::vendor_session(host);
    signed_in.base_url.clear();
    session->replace(signed_in);
    testing::FakeClock lease_steady;

    const testing::DeadlockWatchdog watchdog(std::chrono::seconds(60));
    DeskLeaseShell::Options options;
    options.endpoint.base = host.base_url();
    options.endpoint.limits = testing::short_vendor_limits();
    options.wall = &desk.folder.wall;
    options.steady = &lease_steady;
    DeskLeaseShell shell(*engine, session, std::move(options));
    ShellState state;
    // At least two seconds of frames, and on until the thread resumed the
    // desk (a loaded machine may take longer to connect it).
    const auto start = std::chrono::steady_clock::now();
    const auto running = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return elapsed < std::chrono::seconds(2) || (!engine->is_armed() && elapsed < std::chrono::seconds(30));
    };
    for (int frame = 0; running(); ++frame) {
        shell.refresh(state);
        if (!state.connection_fields) state.connection_fields = fields_from_connection(engine->settings().connection());
        SettingsRecord settings = engine->settings().desk();
        settings.max_position_pct = 4.0 + frame % 5;
        engine->settings().apply_desk(settings, frame % 20 == 0);
        static_cast<void>(engine->router().desk_lock_reason());
        static_cast<void>(engine->portfolio_summary());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(engine->router().desk_lock_reason(), "");
    EXPECT_TRUE(engine->is_armed());
    if (!engine->is_armed()) {
        for (const LogEntry& entry : Log::instance().snapshot()) {
            if (entry.folder == desk.folder.data()) std::cerr << entry.channel << ": " << entry.text << "\n";
        }
    }
    std::ostringstream err;
    shell.hand_back(err);
    EXPECT_EQ(engine->router().desk_lock_reason(), "desk handed to the online host");
    EXPECT_EQ(host.requests_to("/api/handoff/release").size(), 1U);
    EXPECT_TRUE(err.str().empty()) << err.str();
}

}  // namespace
}  // namespace kestrune::ui
