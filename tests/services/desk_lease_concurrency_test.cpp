#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "foundation/log.h"
#include "services/desk_lease.h"
#include "services/desk_lease_fixture.h"
#include "services/vendor_limits.h"
#include "support/eventually.h"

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

// The desk-lease thread waits on a peer that accepts the connection and
// never answers when the program closes: the broker's probe as the thread
// resumes the armed desk it pulled, or the vault as it synchronises the keys
// after the load. The close ends the wait at once rather than wait out the
// peer's timeout holding the thread (which the close joins) and the desk's
// command lock (which the desk's stop needs); it is nobody's fault and
// arms nothing.
enum class LeasePeer { resume_broker, vault };

struct LeasePeerCase {
    const char* name;
    LeasePeer peer;
};

// Closing may take this long while the thread still waits.
constexpr auto kCloseBound = std::chrono::seconds(2);
// The vault's save of the desk's keys and its fetch.
constexpr std::array<const char*, 2> kVaultPaths = {"/api/broker-credentials", "/api/broker-credentials/fetch"};

// The lease thread as the window runs it: the close asks it to stop and
// joins it, on every path out of the test.
class LeaseThread {
public:
    explicit LeaseThread(DeskLeaseContext context)
        : link_(context.link), thread_(desk_lease_worker, std::move(context)) {}
    ~LeaseThread() { close(); }
    LeaseThread(const LeaseThread&) = delete;
    LeaseThread& operator=(const LeaseThread&) = delete;

    void close() {
        link_->request_stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::shared_ptr<HandoffLink> link_;
    std::thread thread_;
};

class LeaseThreadAtClose : public ::testing::TestWithParam<LeasePeerCase>, protected testing::DeskLeaseFixture {};

TEST_P(LeaseThreadAtClose, TheCloseEndsTheWaitAtOnce) {
    const LeasePeerCase& c = GetParam();
    host.reply_json(testing::kPullPath, 200, pulled_desk(true, false));
    host.reply_json(testing::kHoldPath, 200, json::object());
    DeskLeaseContext lease_context = context();
    // The program's own limits: a silent host holds a request for many seconds.
    lease_context.endpoint.limits = vendor_request_limits();
    if (c.peer == LeasePeer::resume_broker) {
        HttpReply silent;
        silent.silent = true;
        tradier.reply("GET", "/markets/clock", silent);
    } else {
        session->replace(testing::vendor_session(host));
        for (const char* path : kVaultPaths) host.hang(path);
    }
    const auto waiting = [&] {
        if (c.peer == LeasePeer::resume_broker) return !tradier.requests_to("/markets/clock").empty();
        return std::any_of(kVaultPaths.begin(), kVaultPaths.end(),
                           [&](const char* path) { return !host.requests_to(path).empty(); });
    };
    LeaseThread thread(std::move(lease_context));
    ASSERT_TRUE(testing::eventually(waiting)) << c.name << ": the thread never asked the peer";

    const auto closing = std::chrono::steady_clock::now();
    thread.close();
    engine->stop();
    const auto took = std::chrono::steady_clock::now() - closing;
    std::cout << "[ stalls   ] " << c.name << ": the close took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms" << std::endl;
    EXPECT_LT(took, kCloseBound) << c.name;
    EXPECT_FALSE(engine->is_armed()) << c.name;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == folder.data()) {
            EXPECT_LT(entry.level, kLogWarning) << c.name << ": " << entry.channel << " " << entry.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peers, LeaseThreadAtClose,
                         ::testing::Values(LeasePeerCase{"resume_broker", LeasePeer::resume_broker},
                                           LeasePeerCase{"vault", LeasePeer::vault}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
