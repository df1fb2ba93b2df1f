/*
 * Runs one thread that keeps replacing the shared session beside one that triggers twenty
 * calibration refreshes, then checks the bodies the fake server recorded. Token and device of a
 * session carry the same round number, so a mixed pair shows up as two different numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "services/account_session.h"
#include "services/calibration_fetch.h"
#include "services/vendor_session.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::FakeVendorServer;

// Sign-ins replace the session while the calibration hook runs on the
// refreshing thread: every request carries one whole session, never a token
// of one with the device of another.
TEST(AccountSessionConcurrency, TheHookCopiesOneWholeSessionWhileItIsReplaced) {
    testing::DeskFolder folder;
    FakeVendorServer server;
    server.reply_json("/api/pwin-calibration/fetch", 200, json{{"up_to_date", true}});
    const auto engine = folder.make_engine();
    auto shared = std::make_shared<SharedAccountSession>();
    // A session must be in place before the threads start: without one the hook sends nothing, and
    // the count of twenty below could fall short.
    shared->replace(testing::vendor_session(server));
    engine->market().set_calibration_fetch_hook(make_calibration_fetch_hook(shared, testing::short_vendor_limits()));

    std::atomic<bool> done{false};
    {
        // Both threads join at the closing brace, in reverse order of declaration. The refresher
        // is joined first and sets done as its last step, which lets this loop end.
        std::jthread signer([&] {
            for (int round = 0; !done.load(); ++round) {
                AccountSession session = testing::vendor_session(server);
                session.token = "token-" + std::to_string(round);
                session.device_id = "device-" + std::to_string(round);
                shared->replace(std::move(session));
            }
        });
        std::jthread refresher([&] {
            for (int i = 0; i < 20; ++i) engine->market().refresh_calibration();
            done.store(true);
        });
    }
    const auto requests = server.requests_to("/api/pwin-calibration/fetch");
    ASSERT_EQ(requests.size(), 20u);
    for (const auto& request : requests) {
        const json body = json::parse(request.body);
        const std::string token = body["token"];
        const std::string device = body["hwid"];
        if (token == FakeVendorServer::kToken) {
            EXPECT_EQ(device, FakeVendorServer::kDeviceId);
        } else {
            // The prefixes "token-" and "device-" are 6 and 7 characters long, so "token-12" and
            // "device-12" both leave "12". The first session has no round number and takes the
            // other branch.
            EXPECT_EQ(token.substr(6), device.substr(7)) << request.body;
        }
    }
}

}  // namespace
}  // namespace kestrune
