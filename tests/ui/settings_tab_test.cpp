/*
 * Drives the settings tab with mouse input in a headless ImGui context and checks three places
 * where a setting can live: the tab's copies in state.settings_tab, the engine's desk record and
 * settings.json. A test finds a widget by hovering, feeds it input one frame at a time and then
 * compares those places. Writes to the file are noticed by its inode, which a save is expected to
 * change. The champion tests talk to a fake vendor server, wait for the background request to end
 * and then draw frames, since the outcome is shown by a later frame.
 */
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/fake_vendor_server.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"
#include "ui/settings_desk_sliders.h"
#include "ui/settings_saving.h"
#include "ui/settings_tab.h"
#include "ui/tab_views.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Settings tab probe";

// Tells whether settings.json was saved between two moments without reading it. This relies on a
// save putting a new file in place, since a write into the same file would keep its number. A
// failed stat gives 0, so two looks at an absent file compare equal.
ino_t file_inode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

// The paper desk is a base class, so the engine and its data folder exist before the members below
// are built and are destroyed after them.
class SettingsTabTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    // Position and size are set again for every frame because ImGui applies them to the next Begin
    // only. The fixed 1600 x 900 window at the origin keeps the coordinates returned by find_item
    // valid in later frames.
    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin(kProbeWindow);
        draw_settings_tab(*engine, state);
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }

    // Moves the mouse down the tab until the widget with the label (in the
    // window it is drawn in, outside any ID scope) is hovered.
    ImVec2 find_item(const char* label) {
        // ImGui looks for the hovered window among those already laid out, so one frame has to be
        // drawn before a mouse position can hit anything.
        run_frame();
        // Steps of 4 pixels from 20 up to 896 make at most 220 probes. A widget lower than that,
        // or one that does not reach x = 40, is not found.
        for (float y = 20; y < 900; y += 4) {
            const ImVec2 at(40, y);
            imgui.move_mouse(at);
            run_frame();
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            // An item's ID is its label hashed with the window's ID as the seed, so the same hash
            // is built here. The seed comes from the hovered window, which lets a label inside a
            // child window match too. Inside a PushID scope the seed would differ and the label
            // would never match.
            if (g.HoveredWindow != nullptr && g.HoveredId != 0 &&
                g.HoveredId == ImHashStr(label, 0, g.HoveredWindow->ID)) {
                return at;
            }
        }
        // A negative x means not found. Callers must check it before they click, because the
        // position is otherwise passed on as a real one.
        return ImVec2(-1, -1);
    }

    // Presses the slider at `x` pixels from its left end and lets go.
    void set_slider(ImVec2 at, float x) {
        // Move, press and release get a frame each, so that ImGui sees the slider hovered before
        // the press and held before the release. The second frame after the release leaves room
        // for a popup opened by the edit to be laid out.
        imgui.move_mouse(ImVec2(at.x + x, at.y));
        run_frame();
        imgui.mouse_down(true);
        run_frame();
        imgui.mouse_down(false);
        run_frame();
        run_frame();
    }

    // No separator is added here, so folder.data() has to end with one.
    std::string settings_path() const { return folder.data() + "settings.json"; }

    // Waits for the champion request, then draws the frame that shows its
    // outcome and one more, in which a popup it opened has its size.
    bool champion_request_ended() {
        // On a timeout it returns false without drawing, so callers wrap it in ASSERT_TRUE and
        // stop there.
        if (!testing::eventually([&] { return !state.champion_requests.busy(); })) return false;
        run_frame();
        run_frame();
        return true;
    }

    // Gives the desk a session whose base address, token and device ID are the fake server's own.
    // Calling it again swaps in a new session, which is how the case loop below moves to a new
    // server for each case.
    void sign_in(const testing::FakeVendorServer& vendor) {
        auto session = std::make_shared<SharedAccountSession>();
        session->replace(AccountSession{vendor.base_url(), testing::FakeVendorServer::kToken, "trader",
                                        testing::FakeVendorServer::kDeviceId});
        state.account_session = session;
    }

    // Declared ahead of state, so it is built first and destroyed after it.
    testing::HeadlessImGui imgui;
    ShellState state;
};

// While the warning is open the edit lives in the tab's copy alone. Refusing must bring that copy
// back to the engine's value, with neither the engine nor the file touched on the way.
TEST_F(SettingsTabTest, RaisingRiskPerTradeAsksFirstAndKeepSaferLeavesTheEngineAsItWas) {
    const SettingsRecord before = engine->settings().desk();
    const ImVec2 slider = find_item("Risk per trade (% of equity)");
    ASSERT_GE(slider.x, 0) << "slider not found";
    // Taken after the first frames, so that only what the drag and the popup do can count as a
    // write.
    const ino_t file_before = file_inode(settings_path());
    // The press lands at x = 40 + 900 = 940, far enough right to ask for more than the 1.5 percent
    // checked below.
    set_slider(slider, 900);
    ASSERT_TRUE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    EXPECT_GT(state.settings_tab.desk.max_dollar_risk_pct, 1.5) << "the copy holds the edit while it asks";
    EXPECT_EQ(engine->settings().desk(), before);
    EXPECT_EQ(file_inode(settings_path()), file_before);

    // 240 and 200 are the widths of the buttons on the popup's last line, and index 1 picks the
    // second, the refusal. The next test passes 0 to accept.
    imgui.click(testing::HeadlessImGui::last_line_button(kRiskWarningTitle, {240, 200}, 1), [&] { body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    EXPECT_EQ(engine->settings().desk(), before);
    EXPECT_EQ(state.settings_tab.desk.max_dollar_risk_pct, before.max_dollar_risk_pct);
    EXPECT_FALSE(state.settings_tab.risk_accepted);
    EXPECT_EQ(file_inode(settings_path()), file_before);
}

TEST_F(SettingsTabTest, AcceptingTheExtraRiskAppliesAndSavesIt) {
    const ImVec2 slider = find_item("Risk per trade (% of equity)");
    ASSERT_GE(slider.x, 0) << "slider not found";
    set_slider(slider, 900);
    ASSERT_TRUE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    // Read while the popup is still open, when the requested value is in the copy and not yet in
    // the engine. It is what the engine and the file must both hold afterwards.
    const double asked = state.settings_tab.desk.max_dollar_risk_pct;
    imgui.click(testing::HeadlessImGui::last_line_button(kRiskWarningTitle, {240, 200}, 0), [&] { body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    EXPECT_TRUE(state.settings_tab.risk_accepted);
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_dollar_risk_pct, asked);
    const nlohmann::json file = testing::DeskFolder::read_json(settings_path());
    // The desk record is accepted either under a "desk" key or as the whole document, so the check
    // does not depend on which layout the file has.
    const nlohmann::json& desk = file.contains("desk") ? file["desk"] : file;
    EXPECT_DOUBLE_EQ(desk["max_dollar_risk_pct"].get<double>(), asked);
}

TEST_F(SettingsTabTest, TheChampionCheckWithoutASessionSaysSoUnderTheButtonAndLeavesTheStatusLine) {
    // Cleared first, so that the text compared below can only come from this press. sign_in is
    // deliberately not called in this test.
    state.settings_tab.champion_message.clear();
    const ImVec2 button = find_item("Load latest champions");
    ASSERT_GE(button.x, 0) << "button not found";
    imgui.click(button, [&] { body(); });
    // Nothing in the window signs in, so nothing asks the trader to.
    EXPECT_EQ(state.settings_tab.champion_message,
              "Champion updates come with a Kestrune account session, and this desk has none. The saved champions "
              "stay in use.");
    EXPECT_EQ(state.status_line, "Disconnected") << "the Connection tab's status line is the desk's";
}

TEST_F(SettingsTabTest, TheChampionCheckOpensThePopupItsAnswerAsksFor) {
    struct Case {
        int status;
        nlohmann::json body;
        const char* popup;             // the popup that opens, or none
        std::string message_start;     // the champion message's start, when no popup
    };
    // The third case answers 200 but has "version" where "champion_version" belongs and no
    // "update_available". It must count as a failed check, just like the 500, and not as "nothing
    // new".
    const std::vector<Case> cases = {
        {200, {{"champion_version", 7}, {"update_available", true}}, kNewChampionsTitle, ""},
        {200, {{"champion_version", 7}, {"update_available", false}}, kChampionsCurrentTitle, ""},
        {200, {{"version", 7}}, nullptr, "Champion check failed: "},
        {500, {{"error", "down"}}, nullptr, "Champion check failed: "},
    };
    // Each case has its own server, so the request counts start from zero. The tab state and the
    // ImGui context carry over, which is why a case has to close its popup before the next one
    // looks for the button.
    for (const Case& c : cases) {
        testing::FakeVendorServer vendor;
        vendor.reply_json("/api/champions/status", c.status, c.body);
        sign_in(vendor);
        // The last two cases expect the same message start, so text left by the third would let
        // the fourth pass without a new message.
        state.settings_tab.champion_message.clear();
        const ImVec2 button = find_item("Load latest champions");
        ASSERT_GE(button.x, 0) << "button not found";
        imgui.click(button, [&] { body(); });
        ASSERT_TRUE(champion_request_ended());
        EXPECT_EQ(vendor.requests_to("/api/champions/status").size(), 1U) << c.body.dump();
        if (c.popup != nullptr) {
            EXPECT_TRUE(testing::HeadlessImGui::popup_open(c.popup)) << c.body.dump();
            // Closing it ("Not now" or "OK") sends nothing more.
            const float width = std::string(c.popup) == kNewChampionsTitle ? 140.0F : 120.0F;
            // For the new-champions popup this is the second of two buttons 140 wide, the one that
            // declines. The first starts the download, as the download test below shows.
            const int index = std::string(c.popup) == kNewChampionsTitle ? 1 : 0;
            const std::initializer_list<float> widths = {140.0F, width};
            imgui.click(testing::HeadlessImGui::last_line_button(c.popup, widths, index), [&] { body(); });
            run_frame();
            EXPECT_FALSE(testing::HeadlessImGui::popup_open(c.popup)) << c.body.dump();
        } else {
            // rfind with position 0 can match only at the start, so this is a "starts with" check
            // that leaves the rest of the message open.
            EXPECT_EQ(state.settings_tab.champion_message.rfind(c.message_start, 0), 0U)
                << state.settings_tab.champion_message;
            EXPECT_EQ(state.status_line, "Disconnected");
        }
        EXPECT_EQ(vendor.requests_to("/api/champions/fetch").size(), 0U) << "nothing downloads unasked";
    }
}

TEST_F(SettingsTabTest, TheChampionRequestsRunOffTheInterfaceThreadAndShowTheirOutcomeWhenDone) {
    testing::FakeVendorServer vendor;
    // With no answer coming, the request stays busy until something ends it. A press that waited
    // for the reply would hold up the frames drawn below.
    vendor.hang("/api/champions/status");
    sign_in(vendor);
    const ImVec2 button = find_item("Load latest champions");
    ASSERT_GE(button.x, 0) << "button not found";
    const auto started = std::chrono::steady_clock::now();
    imgui.click(button, [&] { body(); });
    for (int frame = 0; frame < 5; ++frame) run_frame();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "frames went on meanwhile";
    EXPECT_TRUE(state.champion_requests.busy());
    // The request has to have reached the server before the second press. Otherwise the count of 1
    // further down could be the second press's request, or still be 0.
    ASSERT_TRUE(testing::eventually([&] { return vendor.requests_to("/api/champions/status").size() == 1U; }));
    // A second press while one runs sends nothing more.
    imgui.click(button, [&] { body(); });
    EXPECT_EQ(vendor.requests_to("/api/champions/status").size(), 1U);

    // Shutting down ends the request at once and drops its outcome.
    const auto stopping = std::chrono::steady_clock::now();
    state.champion_requests.shut_down();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
    EXPECT_FALSE(state.champion_requests.busy());
    // A kept outcome would be shown by a frame drawn after the request ended, so one is drawn
    // before the message is checked.
    run_frame();
    EXPECT_EQ(state.settings_tab.champion_message, "");
}

// Two requests run in turn: the status check opens the popup, and its first button sends the
// fetch. Both go through state.champion_requests, so the same helper waits for each.
TEST_F(SettingsTabTest, AChampionDownloadAppliesTheBundleAndShowsItsMessage) {
    testing::FakeVendorServer vendor;
    vendor.reply_json("/api/champions/status", 200, {{"champion_version", 7}, {"update_available", true}});
    // One book in the bundle gives the "(1 books)" in the message, and its min_score of 66 is the
    // value looked for in the tab's copy at the end.
    vendor.reply_json("/api/champions/fetch", 200,
                      {{"champion_version", 7}, {"books", {{"day_long", {{"champion_version", 7}, {"min_score", 66}}}}}});
    sign_in(vendor);
    const ImVec2 button = find_item("Load latest champions");
    ASSERT_GE(button.x, 0) << "button not found";
    imgui.click(button, [&] { body(); });
    ASSERT_TRUE(champion_request_ended());
    ASSERT_TRUE(testing::HeadlessImGui::popup_open(kNewChampionsTitle));
    imgui.click(testing::HeadlessImGui::last_line_button(kNewChampionsTitle, {140.0F, 140.0F}, 0), [&] { body(); });
    ASSERT_TRUE(champion_request_ended());
    EXPECT_EQ(state.settings_tab.champion_message,
              "Loaded champion configs v7 (1 books). They are now the factory defaults.");
    EXPECT_EQ(state.status_line, "Disconnected") << "shown under the button, not on the Connection tab";
    EXPECT_DOUBLE_EQ(state.settings_tab.books[book_index(BookKind::day_long)].min_score, 66);
}

// Each slider is drawn alone through draw_desk_slider. While the button is held the engine must
// follow the drag and the file must stay as it is; the release writes it once.
TEST_F(SettingsTabTest, TheScoutFilterSlidersDragLiveSaveOnceAndShowDollarVolumeInMillions) {
    // An unknown label gives a default slider, which the assertion at the top of the loop turns
    // into a failure naming the label.
    const auto slider_named = [](const std::string& label) {
        for (const DeskSlider& slider : scout_filter_sliders()) {
            if (label == slider.label) return slider;
        }
        return DeskSlider{};
    };
    for (const char* label : {"Scout apply limit", "Min dollar volume ($M)"}) {
        const DeskSlider slider = slider_named(label);
        ASSERT_NE(std::string(slider.label), "") << label;
        const auto probe = [&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1600, 900));
            ImGui::Begin(kProbeWindow);
            draw_desk_slider(*engine, state.settings_tab, slider);
            ImGui::End();
        };
        // The probe does not go through draw_settings_tab, so the copies the slider edits are
        // filled from the engine here, before the first frame. On the second pass this also picks
        // up what the first slider changed.
        load_settings_copies(*engine, state.settings_tab);
        imgui.frame(probe);
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        // CursorStartPos is where the window's first item goes. The slider is the only item, so 60
        // pixels right and 8 down falls on it without a search.
        const ImVec2 start(window->DC.CursorStartPos.x + 60, window->DC.CursorStartPos.y + 8);
        const ino_t before = file_inode(settings_path());
        imgui.move_mouse(start);
        imgui.frame(probe);
        // No frame is drawn for the press here. Step 0 of the loop draws it with the mouse still
        // at the start, and the later steps move 70 pixels each, up to 350.
        imgui.mouse_down(true);
        int live = 0;
        SettingsRecord last = engine->settings().desk();
        for (int step = 0; step <= 5; ++step) {
            imgui.move_mouse(ImVec2(start.x + 70.0F * static_cast<float>(step), start.y));
            imgui.frame(probe);
            // Counts the frames in which the engine's record changed. Of six frames at least four
            // must change it, which leaves room for the press itself and one step that lands on
            // the same value.
            if (!(engine->settings().desk() == last)) ++live;
            last = engine->settings().desk();
            EXPECT_EQ(file_inode(settings_path()), before) << label;
        }
        EXPECT_GE(live, 4) << label;
        imgui.mouse_down(false);
        imgui.frame(probe);
        const ino_t saved = file_inode(settings_path());
        EXPECT_NE(saved, before) << label;
        // A further frame with the button up must not save again, so the inode has to stay the one
        // the release left.
        imgui.frame(probe);
        EXPECT_EQ(file_inode(settings_path()), saved) << label;
        // Dollar volume is shown in millions and kept in dollars.
        const double millions = engine->settings().desk().scout_min_dollar_vol / 1'000'000.0;
        EXPECT_NEAR(millions, std::round(millions * 1e4) / 1e4, 1e-6);
    }
}

TEST_F(SettingsTabTest, OpeningTheTabAfterAHandEditOfTheFileShowsTheFilesValues) {
    run_frame();  // the tab opens: the desk learns the file's time
    // Changes one value in the file as a text editor would, behind the engine's back. The file's
    // time is then pushed 5 seconds on, so that it differs from the one the desk learned even if
    // both writes fall within the same clock tick.
    const auto hand_edit = [&](double max_position_pct) {
        nlohmann::json edited = testing::DeskFolder::read_json(settings_path());
        nlohmann::json& desk = edited.contains("desk") ? edited["desk"] : edited;
        desk["max_position_pct"] = max_position_pct;
        testing::DeskFolder::write_json(settings_path(), edited);
        const auto time = std::filesystem::last_write_time(settings_path());
        std::filesystem::last_write_time(settings_path(), time + std::chrono::seconds(5));
        folder.wall.advance(2'000);  // past the desk's own write window
    };
    // While the tab stays open, the copies are not pulled from under the user.
    hand_edit(12);
    run_frame();
    EXPECT_NE(state.settings_tab.desk.max_position_pct, 12);

    // Another tab is drawn, then Settings opens again.
    imgui.frame([&] {
        // body() draws Settings only, so the Log tab is drawn through draw_tab_content to make the
        // settings tab note that it is no longer visible.
        ImGui::Begin(kProbeWindow);
        draw_tab_content(MainTab::log, *engine, state);
        ImGui::End();
    });
    EXPECT_FALSE(state.settings_tab.visible);
    // 13 and not 12 again, so the checks below can tell this edit from the earlier one.
    hand_edit(13);
    run_frame();
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_position_pct, 13);
    EXPECT_DOUBLE_EQ(state.settings_tab.desk.max_position_pct, 13);
}

TEST_F(SettingsTabTest, ShowingTheTabWritesNothing) {
    run_frame();
    // The baseline is taken after the first frame, so only the ten repeated frames are held to
    // writing nothing.
    const ino_t before = file_inode(settings_path());
    const SettingsRecord engine_before = engine->settings().desk();
    for (int i = 0; i < 10; ++i) run_frame();
    EXPECT_EQ(file_inode(settings_path()), before);
    EXPECT_EQ(engine->settings().desk(), engine_before);
}

}  // namespace
}  // namespace kestrune::ui
