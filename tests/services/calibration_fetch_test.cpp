/*
 * Checks how a newer P(win) calibration table gets from the account server into the desk's data
 * folder. A fetch sends the session and the generated_utc of the live table, and stages a newer
 * table in a .pending file. The engine's refresh runs the same fetch through a hook and then
 * promotes the pending file to the live one. A failed fetch returns an error text, and the hook
 * turns a timeout into one logged warning.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "services/calibration_fetch.h"
#include "services/vendor_session.h"
#include "support/fake_vendor_server.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DeskFolder;
using testing::FakeVendorServer;
using testing::HttpReply;
using namespace std::chrono_literals;

constexpr const char* kFetch = "/api/pwin-calibration/fetch";

// The bucket matters: a table without buckets is not staged, even when its generated_utc is newer.
json calibration(const std::string& generated_utc) {
    return json{{"generated_utc", generated_utc}, {"buckets", {{"swing_long|BULL_QUIET", {{"n", 12}, {"wins", 7}}}}}};
}

// How many log lines on `channel` hold `text` and were written in `folder`.
int log_count(const std::string& folder, const std::string& channel, const std::string& text) {
    int count = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.folder == folder && entry.channel == channel && entry.text.find(text) != std::string::npos) ++count;
    }
    return count;
}

class CalibrationFetchTest : public ::testing::Test {
protected:
    std::string pending() const { return folder.data() + "p_win_calibration.json.pending"; }
    std::string live() const { return folder.data() + "p_win_calibration.json"; }

    Result<bool> fetch() {
        // The fetch is given no folder, so this scope supplies it for the length of the call.
        // Files and log lines then belong to this test's folder.
        const ScopedDataFolder in_folder(folder.data());
        return fetch_pwin_calibration(session, testing::short_vendor_limits());
    }

    DeskFolder folder;
    FakeVendorServer server;
    AccountSession session = testing::vendor_session(server);
};

TEST_F(CalibrationFetchTest, ANewerTableIsStagedAsPending) {
    DeskFolder::write_json(live(), calibration("2026-12-01T00:00:00Z"));
    server.reply_json(kFetch, 200,
                      json{{"calibration", calibration("2026-12-14T00:00:00Z")}, {"generated_utc", "2026-12-14"}});
    const Result<bool> staged = fetch();
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_TRUE(staged.value());
    // The pending file holds the calibration object alone, without the reply around it.
    EXPECT_EQ(DeskFolder::read_json(pending()), calibration("2026-12-14T00:00:00Z"));
    // client_generated_utc is read from the live table, which tells the server how old the desk's
    // copy is.
    EXPECT_EQ(server.last_json_body(kFetch),
              (json{{"token", FakeVendorServer::kToken},
                    {"hwid", FakeVendorServer::kDeviceId},
                    {"client_generated_utc", "2026-12-01T00:00:00Z"}}));
    EXPECT_EQ(log_count(folder.data(), "PROB", "P(win) calibration staged from Auth VPS generated_utc=2026-12-14"), 1);
}

TEST_F(CalibrationFetchTest, NothingIsStagedWhenThereIsNothingNewer) {
    DeskFolder::write_json(live(), calibration("2026-12-01T00:00:00Z"));
    // The server has nothing new, its table is older than the live one, or its newer table has no
    // buckets. These are not errors: the fetch succeeds with the value false and writes no pending
    // file.
    const std::vector<json> replies{
        json{{"up_to_date", true}},
        json{{"calibration", calibration("2026-11-01T00:00:00Z")}},
        json{{"calibration", {{"generated_utc", "2026-12-14T00:00:00Z"}}}},
    };
    for (const json& reply : replies) {
        server.reply_json(kFetch, 200, reply);
        const Result<bool> staged = fetch();
        ASSERT_TRUE(staged.ok()) << staged.error();
        EXPECT_FALSE(staged.value()) << reply.dump();
        EXPECT_FALSE(fs::exists(pending())) << reply.dump();
    }
    EXPECT_EQ(log_count(folder.data(), "PROB", "staged from Auth VPS"), 0);
}

TEST_F(CalibrationFetchTest, RepliesThatAreNoCalibration) {
    // Unlike the broker calls, a 200 body that is not JSON comes back as the error text itself,
    // cut to 300 characters in the last row. The up_to_date flag has to be a boolean, so the text
    // "true" is an unexpected reply.
    const std::vector<std::pair<HttpReply, std::string>> cases{
        {HttpReply::text(200, "not json"), "not json"},
        {FakeVendorServer::json(200, json{{"calibration", "x"}}), "Unexpected P(win) calibration response"},
        {FakeVendorServer::json(200, json{{"up_to_date", "true"}}), "Unexpected P(win) calibration response"},
        {FakeVendorServer::json(200, json::array()), "Unexpected P(win) calibration response"},
        {FakeVendorServer::json(403, json{{"detail", "No plan"}}), "No plan"},
        {HttpReply::text(200, std::string(100000, '{')), std::string(300, '{')},
    };
    for (const auto& [reply, text] : cases) {
        server.reply(kFetch, reply);
        EXPECT_EQ(fetch().error(), text);
    }
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(fetch_pwin_calibration(AccountSession{}).error(), "Not signed in");
}

TEST_F(CalibrationFetchTest, TheEnginesRefreshRunsTheHookAndPromotesTheTable) {
    const auto engine = folder.make_engine();
    auto shared = std::make_shared<SharedAccountSession>();
    // The hook holds the shared session object and looks at it on each run, so it can be installed
    // before anyone signs in. A session put in later is used by the next refresh.
    engine->market().set_calibration_fetch_hook(make_calibration_fetch_hook(shared, testing::short_vendor_limits()));
    server.reply_json(kFetch, 200, json{{"calibration", calibration("2026-12-14T00:00:00Z")}});

    // Without a session the hook asks nobody.
    engine->market().refresh_calibration();
    EXPECT_EQ(server.request_count(), 0u);

    shared->replace(session);
    engine->market().refresh_calibration();
    EXPECT_EQ(server.request_count(), 1u);
    // Staging and promoting happen within the one refresh: the table is already live when the call
    // returns and the pending file is gone.
    EXPECT_EQ(DeskFolder::read_json(live())["generated_utc"], "2026-12-14T00:00:00Z");
    EXPECT_FALSE(fs::exists(pending()));
}

// The desk keeps its table, so the line is a warning naming the server
// and the reason.
TEST_F(CalibrationFetchTest, AHangingServerEndsTheHookWithinItsLimitAndIsLogged) {
    const auto engine = folder.make_engine();
    auto shared = std::make_shared<SharedAccountSession>();
    shared->replace(session);
    engine->market().set_calibration_fetch_hook(make_calibration_fetch_hook(shared, testing::short_vendor_limits()));
    server.hang(kFetch);
    const std::string line =
        "P(win) calibration fetch failed: 127.0.0.1: no answer in time \u2014 the network or the server is slow; "
        "keeping the local table";
    const auto started = std::chrono::steady_clock::now();
    engine->market().refresh_calibration();
    // The hook runs inside refresh_calibration, so the caller waits for it. The bound holds
    // because of the short limits given to the hook.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    int warnings = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        // The comparison gives true or false, which adds 1 or 0. The whole text has to match,
        // along with folder, channel and level.
        warnings += entry.folder == folder.data() && entry.channel == "PROB" && entry.text == line &&
                    entry.level == kLogWarning;
    }
    EXPECT_EQ(warnings, 1);
    // The desk started without a table, and a failed fetch must not leave one behind.
    EXPECT_FALSE(fs::exists(live()));
}

}  // namespace
}  // namespace kestrune
