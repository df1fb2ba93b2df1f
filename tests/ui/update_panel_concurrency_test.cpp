/*
 * Checks how the update workers and the record they share with the panel behave when threads
 * overlap. Two tests drive a real panel through headless frames; the other two start a worker
 * directly on a shared UpdateState. The fake server controls the timing by hanging, delaying or
 * stalling its replies, so a shutdown or a frame falls while a request is still open. Once the
 * record is shut down, its phase stays where it was, even though the worker has ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/fake_vendor_server.h"
#include "support/temp_dir.h"
#include "ui/headless_frame.h"
#include "ui/update_panel.h"

namespace kestrune::ui {
namespace {

namespace fs = std::filesystem;
using testing::FakeVendorServer;
using testing::HeadlessImGui;
using testing::HttpReply;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindow = "Update workers";

class UpdateWorkerShutdownTest : public ::testing::Test {
protected:
    UpdateWorkerShutdownTest() {
        fs::create_directories(temp.path() / "install");
        fs::create_directories(temp.path() / "cache");
    }

    // No vendor_key is set, as no test here lets a release archive finish downloading.
    UpdateConfig config() const {
        UpdateConfig made;
        made.site.base_url = server.base_url();
        made.current_version = "1.2.59";
        made.install.install_folder = (temp.path() / "install").string() + "/";
        made.install.program_name = "kestrune";
        made.install.cache_folder = (temp.path() / "cache").string() + "/";
        return made;
    }

    void body(UpdatePanel& panel) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin(kWindow);
        button_at = ImGui::GetCursorScreenPos();
        panel.draw();
        ImGui::End();
    }
    // The first frame only fills in button_at; the click is aimed from that position, so the two
    // steps cannot be swapped.
    void press_check(UpdatePanel& panel) {
        imgui.frame([&] { body(panel); });
        imgui.click(ImVec2(button_at.x + 20, button_at.y + 8), [&] { body(panel); });
    }

    testing::TempDir temp;
    FakeVendorServer server;
    HeadlessImGui imgui;
    ImVec2 button_at;
};

TEST_F(UpdateWorkerShutdownTest, ShutdownEndsAHangingCheckAtOnceAndPublishesNothing) {
    server.hang("/version.json", "GET");
    UpdatePanel panel(config());
    press_check(panel);
    ASSERT_EQ(panel.view().phase, UpdatePhase::checking);
    // The request is sent from the worker thread, so it may reach the server some time after the
    // click. Shutting down before it arrives would not test an open request.
    ASSERT_TRUE(server.requests_to("/version.json").size() == 1 ||
                testing::eventually([&] { return server.requests_to("/version.json").size() == 1; }));
    const Clock::time_point start = Clock::now();
    panel.shut_down();  // the request would otherwise wait 20 s
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The abandoned check is not reported as a failure: the phase stays checking and busy stays
    // true, because nothing is published after shutdown.
    EXPECT_EQ(panel.view().phase, UpdatePhase::checking);
    EXPECT_TRUE(panel.view().busy);
    EXPECT_TRUE(server.requests_to("/version.js").empty()) << "no fallback request after shutdown";
}

TEST_F(UpdateWorkerShutdownTest, FramesReadTheRecordWhileTheWorkerPublishes) {
    HttpReply slow = HttpReply::text(200, "{\"version\":\"1.2.59\"}");
    // The delay keeps the worker busy across several frames, so drawing reads the record both
    // before and while the result is published.
    slow.delay = std::chrono::milliseconds(50);
    server.reply("GET", "/version.json", slow);
    UpdatePanel panel(config());
    for (int round = 0; round < 3; ++round) {
        press_check(panel);
        const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
        while (panel.view().phase != UpdatePhase::up_to_date && Clock::now() < give_up) {
            imgui.frame([&] { body(panel); });
        }
        ASSERT_EQ(panel.view().phase, UpdatePhase::up_to_date) << panel.view().message;
        EXPECT_EQ(panel.view().message, "Up to date (1.2.59).");
        imgui.move_mouse(ImVec2(1590, 890));
    }
}

TEST_F(UpdateWorkerShutdownTest, AWorkerStillRunningKeepsItsRecordAlive) {
    // The worker owns its share of the record: the panel may go first.
    server.hang("/version.json", "GET");
    auto shared = std::make_shared<UpdateState>();
    const std::weak_ptr<UpdateState> watch = shared;
    // The record must be in the checking phase before the worker starts, since a check result
    // changes nothing in other phases such as idle.
    ASSERT_TRUE(shared->begin_check());
    std::jthread worker(update_check_worker, shared, config());
    ASSERT_TRUE(testing::eventually([&] { return !server.requests_to("/version.json").empty(); }));
    // The thread holds its own copy of the shared_ptr, so dropping this one leaves the worker as
    // the sole owner.
    shared.reset();
    EXPECT_FALSE(watch.expired());
    server.stop();  // the request fails; the worker publishes and ends
    worker.join();
    EXPECT_TRUE(watch.expired());
}

TEST_F(UpdateWorkerShutdownTest, ADownloadEndedByShutdownLeavesNoStage) {
    server.publish_version("1.3.0");
    HttpReply stalled = HttpReply::text(200, std::string(200000, 'x'));
    stalled.stall_after = 1000;
    server.reply("GET", FakeVendorServer::kReleaseArchivePath, stalled);
    auto shared = std::make_shared<UpdateState>();
    ASSERT_TRUE(shared->begin_check());
    // A download can begin only from the available phase, so the check is completed by hand. The
    // last argument marks the install as writable.
    shared->finish_check(UpdateCheck{"1.2.59", "1.3.0", true, ""}, true);
    ASSERT_TRUE(shared->begin_download());
    std::jthread worker(update_download_worker, shared, config());
    ASSERT_TRUE(testing::eventually(
        [&] { return !server.requests_to(FakeVendorServer::kReleaseArchivePath).empty(); }));
    // Must come before the join: the archive reply is stalled, and the shutdown is what ends the
    // wait.
    shared->shut_down();
    worker.join();
    EXPECT_EQ(shared->view().phase, UpdatePhase::downloading);
    EXPECT_FALSE(shared->take_staged());
    const fs::path stages = temp.path() / "cache" / "KestruneVaxel";
    // Either outcome is fine: the folder was not created, or its contents were removed.
    EXPECT_TRUE(!fs::exists(stages) || fs::is_empty(stages));
}

}  // namespace
}  // namespace kestrune::ui
