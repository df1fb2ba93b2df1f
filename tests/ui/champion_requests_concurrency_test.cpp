#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/deadlock_watchdog.h"
#include "desk/desk_fixture.h"
#include "services/vendor_session.h"
#include "support/eventually.h"
#include "support/fake_vendor_server.h"
#include "ui/champion_requests.h"

namespace kestrune::ui {
namespace {

using nlohmann::json;
using testing::FakeVendorServer;

// The interface thread edits the books and polls for the outcome while a
// champion download applies a bundle on the worker; then a request left
// hanging is ended by the shutdown.
TEST(ChampionRequestsConcurrency, FramesBesideADownloadThenAShutdownMidRequest) {
    testing::DeskFolder folder;
    auto engine = folder.make_engine();
    FakeVendorServer server;
    server.reply_json("/api/champions/fetch", 200,
                      {{"champion_version", 3},
                       {"books",
                        {{"day_long", {{"champion_version", 3}, {"min_score", 64}}},
                         {"swing_long", {{"champion_version", 3}, {"min_score", 62}}}}}});
    server.hang("/api/champions/status");
    const AccountSession session = testing::vendor_session(server);
    const testing::DeadlockWatchdog watchdog(std::chrono::seconds(60));

    ChampionRequests requests;
    requests.set_limits(testing::short_vendor_limits());
    ASSERT_TRUE(requests.start_fetch(*engine, session));
    std::optional<ChampionOutcome> outcome;
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; !outcome && std::chrono::steady_clock::now() - start < std::chrono::seconds(30); ++frame) {
        static_cast<void>(requests.busy());
        static_cast<void>(requests.start_check(*engine, session));  // refused while busy or taken as the next
        SettingsRecord book = engine->settings().book(BookKind::swing_short);
        book.min_score = 50 + frame % 10;
        engine->settings().apply_book(BookKind::swing_short, book, frame % 20 == 0);
        outcome = requests.take_outcome();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(outcome.has_value());
    const auto* fetched = std::get_if<Result<ChampionFetchResult>>(&*outcome);
    ASSERT_NE(fetched, nullptr);
    ASSERT_TRUE(fetched->ok()) << fetched->error();
    EXPECT_EQ(fetched->value().applied_books, 2);

    // The check the loop may have started next hangs on the server: the
    // shutdown ends it and nothing is published after it.
    if (!requests.busy()) {
        ASSERT_TRUE(requests.start_check(*engine, session));
    }
    ASSERT_TRUE(testing::eventually([&] { return !server.requests_to("/api/champions/status").empty(); }));
    const auto stopping = std::chrono::steady_clock::now();
    requests.shut_down();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_FALSE(requests.take_outcome().has_value());
    EXPECT_FALSE(requests.start_check(*engine, session));
}

}  // namespace
}  // namespace kestrune::ui
