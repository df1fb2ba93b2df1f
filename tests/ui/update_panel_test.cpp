/*
 * Tests the update flow at three levels: the pure state functions, the shared UpdateState record,
 * and the whole panel drawn headless against a fake update site. A table drives the state
 * functions through valid and ignored events. The panel tests click real buttons, wait for the
 * worker to publish a phase, then read the drawn text back from the clipboard. The longest one
 * follows a signed release from check to download, desk shutdown, staging handover and file
 * replacement, in that order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "services/test_release.h"
#include "services/update_apply.h"
#include "services/update_checksum.h"
#include "support/eventually.h"
#include "support/fake_vendor_server.h"
#include "support/temp_dir.h"
#include "ui/app_version.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"
#include "ui/update_panel.h"

namespace kestrune::ui {
namespace {

namespace fs = std::filesystem;
using testing::FakeVendorServer;
using testing::HeadlessImGui;
using testing::HttpReply;
using P = UpdatePhase;

// ---- The state table ------------------------------------------------------

enum class Event { check, check_error, check_newer, check_none, download, download_failed, download_staged, ok,
                   not_now };

struct Transition {
    P from;
    Event event;
    P to;
};

// Button events and download results return straight from the switch. The three check outcomes
// only fill in the check and break, so they share the on_check_done call at the end, with the
// install taken as writable.
UpdateView apply(UpdateView view, Event event) {
    UpdateCheck check;
    check.current_version = "1.2.59";
    switch (event) {
        case Event::check: return on_check_pressed(view);
        // latest_version stays empty here; the error text alone decides that the check failed.
        case Event::check_error: check.error = "Could not read the version on updates.kestrunevaxel.com."; break;
        case Event::check_newer:
            check.latest_version = "1.3.0";
            check.update_available = true;
            break;
        case Event::check_none: check.latest_version = "1.2.59"; break;
        case Event::download: return on_download_pressed(view);
        case Event::download_failed: return on_download_done(view, "Download failed: Site returned HTTP 404");
        case Event::download_staged: return on_download_done(view, "");
        case Event::ok: return on_ok_pressed(view);
        case Event::not_now: return on_not_now_pressed(view);
    }
    return on_check_done(view, check, true);
}

// Builds the view directly rather than by replaying events, so a row can start in any phase. Only
// phase and busy are set: can_install keeps its default, and the row from available to downloading
// relies on that default allowing a download.
UpdateView in_phase(P phase) {
    UpdateView view;
    view.phase = phase;
    view.busy = phase == P::checking || phase == P::downloading;
    return view;
}

class UpdateStateTable : public ::testing::TestWithParam<Transition> {};

TEST_P(UpdateStateTable, EachEventLeadsWhereTheTableSays) {
    const Transition& t = GetParam();
    const UpdateView next = apply(in_phase(t.from), t.event);
    EXPECT_EQ(next.phase, t.to);
    // busy must agree with the phase in every row, including the rows where the event is ignored;
    // it is true just while a worker should be running.
    EXPECT_EQ(next.busy, t.to == P::checking || t.to == P::downloading);
}

// Results count only in the phase that waits for them: check_newer in idle and download_staged in
// available leave the phase alone. A new check may start from any resting phase except started,
// where a release is already waiting to be applied.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateStateTable,
    ::testing::Values(Transition{P::idle, Event::check, P::checking},
                      Transition{P::up_to_date, Event::check, P::checking},
                      Transition{P::failed, Event::check, P::checking},
                      Transition{P::available, Event::check, P::checking},
                      Transition{P::checking, Event::check_error, P::failed},
                      Transition{P::checking, Event::check_newer, P::available},
                      Transition{P::checking, Event::check_none, P::up_to_date},
                      Transition{P::available, Event::download, P::downloading},
                      Transition{P::available, Event::not_now, P::idle},
                      Transition{P::downloading, Event::download_failed, P::failed},
                      Transition{P::downloading, Event::download_staged, P::started},
                      Transition{P::failed, Event::ok, P::idle},
                      // Steps that do not apply change nothing.
                      Transition{P::checking, Event::check, P::checking},
                      Transition{P::downloading, Event::check, P::downloading},
                      Transition{P::started, Event::check, P::started},
                      Transition{P::idle, Event::download, P::idle},
                      Transition{P::up_to_date, Event::download, P::up_to_date},
                      Transition{P::idle, Event::check_newer, P::idle},
                      Transition{P::available, Event::download_staged, P::available},
                      Transition{P::up_to_date, Event::ok, P::up_to_date},
                      Transition{P::failed, Event::not_now, P::failed}));

TEST(UpdateStateTexts, MessagesFollowTheOutcome) {
    // Each step feeds the view returned by the one before, so text left over from an earlier
    // outcome would show up in the later checks.
    UpdateView view = apply(apply(UpdateView{}, Event::check), Event::check_none);
    EXPECT_EQ(view.message, "Up to date (1.2.59).");
    EXPECT_EQ(view.latest_version, "1.2.59");
    view = apply(view, Event::check);
    EXPECT_EQ(view.message, "") << "a new check clears the last outcome while it runs";
    view = apply(view, Event::check_error);
    EXPECT_EQ(view.message, "Could not read the version on updates.kestrunevaxel.com.");
    view = apply(view, Event::ok);
    EXPECT_EQ(view.message, "");
    // The final false says the install cannot be written. The newer version is still reported, but
    // the download press is refused.
    const UpdateView locked = on_check_done(in_phase(P::checking), UpdateCheck{"1.2.59", "1.3.0", true, ""}, false);
    EXPECT_EQ(locked.phase, P::available);
    EXPECT_EQ(on_download_pressed(locked).phase, P::available) << "no download where the install is not writable";
}

TEST(UpdateStateRecord, AReleaseThatArrivesAfterShutdownIsRemovedNotApplied) {
    testing::TempDir temp;
    const fs::path stage = temp.path() / "update-abc123";
    // The inner folder makes the stage non-empty, so the removal checked below has to be
    // recursive.
    fs::create_directories(stage / "files");
    UpdateState shared;
    UpdateCheck newer{"1.2.59", "1.3.0", true, ""};
    ASSERT_TRUE(shared.begin_check());
    EXPECT_FALSE(shared.begin_check()) << "one worker at a time";
    shared.finish_check(newer, true);
    ASSERT_TRUE(shared.begin_download());
    // The shutdown falls between begin_download and finish_download, as when the desk closes just
    // before the worker delivers. The record then has to delete the stage itself, because
    // take_staged will not hand it to anyone.
    shared.shut_down();
    StagedUpdate staged;
    staged.stage_folder = stage.string() + "/";
    shared.finish_download(Result<StagedUpdate>::success(staged));
    EXPECT_EQ(shared.view().phase, P::downloading) << "nothing is published after shutdown";
    EXPECT_FALSE(shared.take_staged());
    EXPECT_FALSE(fs::exists(stage));
    EXPECT_FALSE(shared.begin_check());
}

// ---- The panel, headless, against the fake update site ---------------------

constexpr const char* kPanelWindow = "Update probe";

class UpdatePanelTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    // This body runs after the members are built, so panel already holds the paths of folders that
    // first appear here. The old program file lets the download test tell whether the install was
    // touched.
    UpdatePanelTest() {
        fs::create_directories(install());
        std::ofstream(install() / "kestrune") << "old program";
        fs::create_directories(temp.path() / "cache");
    }

    fs::path install() const { return temp.path() / "install"; }

    UpdateConfig config() const {
        UpdateConfig made;
        made.site.base_url = server.base_url();
        // Follows the real app version, while the tests below spell out 1.2.59 in their replies
        // and expected texts. Raising kAppVersion means changing those as well.
        made.current_version = std::string(kAppVersion);
        made.install.install_folder = install().string() + "/";
        made.install.program_name = "kestrune";
        made.install.cache_folder = (temp.path() / "cache").string() + "/";
        // The key must come from the same vendor object that signs the manifest in the download
        // test.
        made.install.vendor_key = vendor.public_key();
        return made;
    }

    // Logging starts before the panel is drawn and LogFinish puts the collected text on the
    // clipboard, which shown() reads. Each frame replaces the text of the one before.
    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin(kPanelWindow);
        button_at = ImGui::GetCursorScreenPos();
        ImGui::LogToClipboard();
        panel.draw();
        ImGui::LogFinish();
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }
    // The texts of the last frame, the modal's included.
    static std::string shown() { return ImGui::GetClipboardText(); }

    // The opening frame is needed because button_at is not known until the window has been drawn
    // once.
    void press_check() {
        run_frame();
        imgui.click(ImVec2(button_at.x + 20, button_at.y + 8), [&] { body(); });
        // Off the button: its tooltip would take the place of the texts.
        imgui.move_mouse(ImVec2(1590, 890));
        run_frame();
    }
    // Frames until the worker's outcome arrives.
    bool frames_until(P phase) {
        // No frames are drawn while waiting, so the worker must publish without help from the UI.
        // The three frames afterwards let the panel notice the new phase, open or close its modal
        // and settle the layout before texts are read or buttons are clicked.
        const bool reached = testing::eventually([&] { return panel.view().phase == phase; });
        for (int i = 0; i < 3; ++i) run_frame();
        return reached;
    }
    // Index 0 is "Download and update" and 1 is "Not now". The failure modal has a single button,
    // so its test finds that one itself.
    void press_modal_button(int index) {
        imgui.click(HeadlessImGui::last_line_button(kUpdateModalTitle, {220, 140}, index), [&] { body(); });
    }

    testing::TempDir temp;
    FakeVendorServer server;
    testing::ThrowawaySigningKey vendor;
    HeadlessImGui imgui;
    // Declared after temp, server and vendor because config() reads all three while the fixture is
    // being built. Members are destroyed in reverse, so the panel also goes before the server its
    // worker talks to.
    UpdatePanel panel{config()};
    ImVec2 button_at;
};

TEST_F(UpdatePanelTest, CheckForUpdatesShowsUpToDate) {
    server.publish_version(R"({"version":"1.2.59"})");
    run_frame();
    EXPECT_NE(shown().find("Installed 1.2.59"), std::string::npos) << shown();
    press_check();
    ASSERT_TRUE(frames_until(P::up_to_date));
    EXPECT_NE(shown().find("Up to date (1.2.59)."), std::string::npos) << shown();
    EXPECT_FALSE(HeadlessImGui::popup_open(kUpdateModalTitle));
    // Drawing several frames in the checking phase and after it must not send the request again.
    EXPECT_EQ(server.requests_to("/version.json").size(), 1U);
}

TEST_F(UpdatePanelTest, ANewerVersionOpensTheModalAndNotNowClosesIt) {
    // The version is served as JSON here and as bare text in other tests; the check is expected to
    // read both.
    server.publish_version(R"({"version":"1.3.0"})");
    press_check();
    ASSERT_TRUE(frames_until(P::available));
    EXPECT_TRUE(HeadlessImGui::popup_open(kUpdateModalTitle));
    EXPECT_NE(shown().find("Version 1.3.0 is on 127.0.0.1. This copy is 1.2.59."), std::string::npos) << shown();
    press_modal_button(1);  // "Not now"
    run_frame();
    EXPECT_EQ(panel.view().phase, P::idle);
    EXPECT_FALSE(HeadlessImGui::popup_open(kUpdateModalTitle));
    // The same newer version found again opens the modal again.
    press_check();
    ASSERT_TRUE(frames_until(P::available));
    EXPECT_TRUE(HeadlessImGui::popup_open(kUpdateModalTitle));
}

TEST_F(UpdatePanelTest, AFailedCheckShowsItsTextUntilTheNextCheck) {
    // No version has been published, so the first check fails without further setup.
    press_check();
    ASSERT_TRUE(frames_until(P::failed));
    EXPECT_NE(shown().find("Could not read the version on 127.0.0.1."), std::string::npos) << shown();
    HttpReply slow = HttpReply::text(200, "1.2.59");
    // The delay has to outlast the frames drawn by press_check; otherwise the result could arrive
    // before the checking phase and its text are examined.
    slow.delay = std::chrono::milliseconds(300);
    server.reply("GET", "/version.json", slow);
    press_check();
    EXPECT_EQ(panel.view().phase, P::checking);
    EXPECT_EQ(shown().find("Could not read the version"), std::string::npos) << shown();
    EXPECT_NE(shown().find("Checking 127.0.0.1..."), std::string::npos) << shown();
    ASSERT_TRUE(frames_until(P::up_to_date));
}

TEST_F(UpdatePanelTest, DownloadAndUpdateStagesTheReleaseThenTheDeskClosesAndItIsApplied) {
    // Random-like bytes keep the archive near 120000 bytes after gzip, where repeated ones would
    // shrink to almost nothing.
    const std::string archive = testing::make_tar_gz(
        {testing::file_member("kestrune", "new program", 0755),
         testing::file_member("share/pad.bin", testing::incompressible_bytes(120000))});
    server.publish_version("1.3.0");
    const std::string manifest = testing::manifest_for(archive, "1.3.0");
    // The checksum covers the archive and the signature covers the manifest, so a change to either
    // input means computing its counterpart again.
    server.publish_release(archive, sha256_hex(archive), manifest, vendor.sign(manifest));
    // The engine is connected and armed first so that the checks after end_run_if_started prove a
    // real change, not a state that was already off.
    ASSERT_TRUE(connect_and_pass());
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_TRUE(engine->is_armed());

    press_check();
    ASSERT_TRUE(frames_until(P::available));
    press_modal_button(0);  // "Download and update"
    ASSERT_TRUE(frames_until(P::started)) << panel.view().message;
    EXPECT_TRUE(panel.end_run_if_started(*engine));
    EXPECT_FALSE(engine->is_armed());
    EXPECT_FALSE(engine->is_connected());
    EXPECT_EQ(read_file_text((install() / "kestrune").string()), "old program") << "applied only after shutdown";

    // A release staged before shutdown can still be taken afterwards, unlike one that arrives
    // later, which is deleted. Taking it moves the job of applying it to the caller.
    panel.shut_down();
    std::optional<StagedUpdate> staged = panel.take_staged();
    ASSERT_TRUE(staged);
    std::vector<std::string> launched;
    // Records the program path instead of launching it, so the test can check what would be
    // started once the files are replaced.
    const Status finished = finish_update(*staged, [&](const std::string& program, const std::vector<std::string>&) {
        launched.push_back(program);
        return Status::success();
    });
    EXPECT_TRUE(finished.ok());
    EXPECT_EQ(launched, std::vector<std::string>{install().string() + "/kestrune"});
    EXPECT_EQ(read_file_text((install() / "kestrune").string()), "new program");
}

TEST_F(UpdatePanelTest, AnInstallThatCannotBeWrittenIsNotOfferedTheDownload) {
    UpdateConfig system_install = config();
    // This folder is deliberately not created, so the install cannot be written to.
    system_install.install.install_folder = (temp.path() / "not-there").string() + "/";
    UpdatePanel packaged(system_install);
    // Does the same as body() but draws the local panel; the fixture's own panel stays undrawn. It
    // reuses button_at, so a frame must run before the click here too.
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin(kPanelWindow);
        button_at = ImGui::GetCursorScreenPos();
        ImGui::LogToClipboard();
        packaged.draw();
        ImGui::LogFinish();
        ImGui::End();
    };
    server.publish_version("1.3.0");
    imgui.frame(draw);
    imgui.click(ImVec2(button_at.x + 20, button_at.y + 8), draw);
    imgui.move_mouse(ImVec2(1590, 890));
    // frames_until watches the fixture's panel, so the wait and the three settling frames are
    // written out for this one.
    ASSERT_TRUE(testing::eventually([&] { return packaged.view().phase == P::available; }));
    for (int i = 0; i < 3; ++i) imgui.frame(draw);
    EXPECT_TRUE(HeadlessImGui::popup_open(kUpdateModalTitle));
    EXPECT_NE(shown().find("Update through your package manager"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("Download and update"), std::string::npos) << shown();
    EXPECT_FALSE(packaged.view().can_install);
}

TEST_F(UpdatePanelTest, AFailedDownloadShowsItsTextInTheModalUntilOk) {
    // Only the version is published, with no archive behind it, so the check succeeds and the
    // download then gets a 404.
    server.publish_version("1.3.0");
    press_check();
    ASSERT_TRUE(frames_until(P::available));
    press_modal_button(0);
    ASSERT_TRUE(frames_until(P::failed));
    EXPECT_TRUE(HeadlessImGui::popup_open(kUpdateModalTitle));
    EXPECT_NE(shown().find("Download failed: Site returned HTTP 404"), std::string::npos) << shown();
    // One entry in the list, because the failure modal offers only OK. Pressing it returns the
    // phase to idle, which is what closes the modal.
    imgui.click(HeadlessImGui::last_line_button(kUpdateModalTitle, {140}, 0), [&] { body(); });
    run_frame();
    EXPECT_EQ(panel.view().phase, P::idle);
    EXPECT_FALSE(HeadlessImGui::popup_open(kUpdateModalTitle));
}

}  // namespace
}  // namespace kestrune::ui
