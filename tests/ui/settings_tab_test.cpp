#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"
#include "ui/settings_tab.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Settings tab probe";

ino_t file_inode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

class SettingsTabTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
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
        run_frame();
        for (float y = 20; y < 900; y += 4) {
            const ImVec2 at(40, y);
            imgui.move_mouse(at);
            run_frame();
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            if (g.HoveredWindow != nullptr && g.HoveredId != 0 &&
                g.HoveredId == ImHashStr(label, 0, g.HoveredWindow->ID)) {
                return at;
            }
        }
        return ImVec2(-1, -1);
    }

    // Presses the slider at `x` pixels from its left end and lets go.
    void set_slider(ImVec2 at, float x) {
        imgui.move_mouse(ImVec2(at.x + x, at.y));
        run_frame();
        imgui.mouse_down(true);
        run_frame();
        imgui.mouse_down(false);
        run_frame();
        run_frame();
    }

    std::string settings_path() const { return folder.data() + "settings.json"; }

    testing::HeadlessImGui imgui;
    ShellState state;
};

TEST_F(SettingsTabTest, RaisingRiskPerTradeAsksFirstAndKeepSaferLeavesTheEngineAsItWas) {
    const SettingsRecord before = engine->desk_settings();
    const ImVec2 slider = find_item("Risk per trade (% of equity)");
    ASSERT_GE(slider.x, 0) << "slider not found";
    const ino_t file_before = file_inode(settings_path());
    set_slider(slider, 900);
    ASSERT_TRUE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    EXPECT_GT(state.settings_tab.desk.max_dollar_risk_pct, 1.5) << "the copy holds the edit while it asks";
    EXPECT_EQ(engine->desk_settings(), before);
    EXPECT_EQ(file_inode(settings_path()), file_before);

    imgui.click(testing::HeadlessImGui::last_line_button(kRiskWarningTitle, {240, 200}, 1), [&] { body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    EXPECT_EQ(engine->desk_settings(), before);
    EXPECT_EQ(state.settings_tab.desk.max_dollar_risk_pct, before.max_dollar_risk_pct);
    EXPECT_FALSE(state.settings_tab.risk_accepted);
    EXPECT_EQ(file_inode(settings_path()), file_before);
}

TEST_F(SettingsTabTest, AcceptingTheExtraRiskAppliesAndSavesIt) {
    const ImVec2 slider = find_item("Risk per trade (% of equity)");
    ASSERT_GE(slider.x, 0) << "slider not found";
    set_slider(slider, 900);
    ASSERT_TRUE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    const double asked = state.settings_tab.desk.max_dollar_risk_pct;
    imgui.click(testing::HeadlessImGui::last_line_button(kRiskWarningTitle, {240, 200}, 0), [&] { body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kRiskWarningTitle));
    EXPECT_TRUE(state.settings_tab.risk_accepted);
    EXPECT_DOUBLE_EQ(engine->desk_settings().max_dollar_risk_pct, asked);
    const nlohmann::json file = testing::DeskFolder::read_json(settings_path());
    const nlohmann::json& desk = file.contains("desk") ? file["desk"] : file;
    EXPECT_DOUBLE_EQ(desk["max_dollar_risk_pct"].get<double>(), asked);
}

TEST_F(SettingsTabTest, TheChampionCheckWithoutASessionAsksToSignIn) {
    state.settings_tab.champion_message.clear();
    const ImVec2 button = find_item("Load latest champions");
    ASSERT_GE(button.x, 0) << "button not found";
    imgui.click(button, [&] { body(); });
    EXPECT_EQ(state.settings_tab.champion_message, "Sign in to fetch champions from the Kestrune VPS.");
    EXPECT_EQ(state.status_line, state.settings_tab.champion_message);
}

TEST_F(SettingsTabTest, ShowingTheTabWritesNothing) {
    run_frame();
    const ino_t before = file_inode(settings_path());
    const SettingsRecord engine_before = engine->desk_settings();
    for (int i = 0; i < 10; ++i) run_frame();
    EXPECT_EQ(file_inode(settings_path()), before);
    EXPECT_EQ(engine->desk_settings(), engine_before);
}

}  // namespace
}  // namespace kestrune::ui
