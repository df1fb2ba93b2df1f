#include <string>

#include <gtest/gtest.h>

#include "ui/desk_frame.h"
#include "ui/headless_frame.h"
#include "ui/main_tabs.h"
#include "ui/paper_desk_fixture.h"

namespace kestrune::ui {
namespace {

class DeskFrameTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    DeskFrameTest() : frame(*engine, guard) {}

    // One frame as the loop runs it; true when the frame asked to close.
    bool run_frame() {
        bool close = false;
        imgui.frame([&] { close = frame_body(); });
        return close;
    }
    bool frame_body() {
        frame.before_frame();
        frame.desk_work();
        return frame.draw();
    }
    // Clicks the prompt's button (0 confirm, 1 "Not now"); true when the
    // release frame asked to close.
    bool click_away_button(int index) {
        // A new popup sizes itself in its first frame and is placed in the
        // next; let it settle first.
        run_frame();
        run_frame();
        const ImVec2 at = testing::HeadlessImGui::last_line_button(kAwayPromptTitle, {160.0F, 140.0F}, index);
        bool close = false;
        imgui.click(at, [&] { close = frame_body(); });
        return close;
    }
    // What the window-close callback does when the user closes the window.
    bool user_closes_window() { return allow_close(guard); }

    testing::HeadlessImGui imgui;
    CloseGuard guard;
    DeskFrame frame;
};

TEST_F(DeskFrameTest, EveryTabDrawsForSeveralFramesWithAPopulatedPaperDesk) {
    ASSERT_TRUE(connect_and_pass());
    ASSERT_FALSE(engine->holdings().empty());
    for (MainTab tab : kMainTabs) {
        frame.state().select_tab = tab;
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(run_frame());
        EXPECT_EQ(frame.state().current_tab, tab) << main_tab_title(tab);
        EXPECT_FALSE(frame.state().select_tab.has_value());
    }
    // The strip and every tab drew something each frame.
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    EXPECT_NE(ImGui::FindWindowByName(kMainPanelName), nullptr);
}

TEST_F(DeskFrameTest, ClosingWhileArmedAsksAndNotNowKeepsTheDeskArmed) {
    ASSERT_TRUE(connect_and_pass());
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_TRUE(engine->is_armed());
    run_frame();
    EXPECT_TRUE(guard.armed_mirror.load());

    EXPECT_FALSE(user_closes_window());
    EXPECT_FALSE(run_frame());
    EXPECT_EQ(frame.state().away_prompt, AwayPrompt::closing);
    EXPECT_TRUE(testing::HeadlessImGui::popup_open(kAwayPromptTitle));
    EXPECT_FALSE(guard.close_requested.load());

    EXPECT_FALSE(click_away_button(1));
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kAwayPromptTitle));
    EXPECT_EQ(frame.state().away_prompt, AwayPrompt::none);
    EXPECT_TRUE(engine->is_armed());
    EXPECT_FALSE(guard.force_close.load());
}

// The title the close prompt shows when it first opens (ImGui keeps the
// name a window was made with), "" when it did not open.
std::string away_prompt_shown_title() {
    const ImGuiWindow* popup = ImGui::FindWindowByName(kAwayPromptTitle);
    if (popup == nullptr || !popup->Active) return {};
    const std::string name = popup->Name;
    return name.substr(0, name.find("###"));
}

class ClosePromptTest : public DeskFrameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosePromptTest, SaysClosingStopsTheDeskUnlessAHandOffCanHappen) {
    const bool handoff = GetParam();
    ASSERT_TRUE(connect_and_pass());
    EXPECT_TRUE(engine->arm_orders().ok());
    frame.state().handoff_possible = handoff;
    run_frame();
    EXPECT_FALSE(user_closes_window());
    run_frame();
    run_frame();
    EXPECT_EQ(away_prompt_shown_title(), handoff ? "Desk stays armed" : "Closing stops the desk");
    EXPECT_FALSE(click_away_button(1));
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kAwayPromptTitle));
    EXPECT_TRUE(engine->is_armed());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAHandOff, ClosePromptTest, ::testing::Bool());

TEST_F(DeskFrameTest, CloseAnywayEndsTheLoopAndLetsTheWindowClose) {
    ASSERT_TRUE(connect_and_pass());
    EXPECT_TRUE(engine->arm_orders().ok());
    run_frame();
    EXPECT_FALSE(user_closes_window());
    run_frame();
    ASSERT_TRUE(testing::HeadlessImGui::popup_open(kAwayPromptTitle));

    EXPECT_TRUE(click_away_button(0));
    EXPECT_TRUE(guard.force_close.load());
    EXPECT_EQ(frame.state().away_prompt, AwayPrompt::none);
    // Forced: a close now goes through although the desk is still armed;
    // the shutdown pauses it.
    EXPECT_TRUE(user_closes_window());
    EXPECT_TRUE(engine->is_armed());
}

TEST_F(DeskFrameTest, ClosingWhileNotArmedClosesAtOnce) {
    ASSERT_TRUE(connect_and_pass());
    run_frame();
    EXPECT_TRUE(user_closes_window());
    EXPECT_FALSE(run_frame());
    EXPECT_EQ(frame.state().away_prompt, AwayPrompt::none);
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kAwayPromptTitle));
}

TEST_F(DeskFrameTest, TheHeartbeatModalShowsTheTextAndCloses) {
    frame.state().heartbeat_text = "Worker thread: Running.";
    frame.state().heartbeat_requested = true;
    run_frame();
    EXPECT_TRUE(testing::HeadlessImGui::popup_open(kHeartbeatModalTitle));
    EXPECT_FALSE(frame.state().heartbeat_requested);
    run_frame();
    const ImVec2 close = testing::HeadlessImGui::last_line_button(kHeartbeatModalTitle, {140.0F}, 0);
    imgui.click(close, [&] { frame_body(); });
    run_frame();
    EXPECT_FALSE(testing::HeadlessImGui::popup_open(kHeartbeatModalTitle));
}

TEST_F(DeskFrameTest, AnUnconnectedDeskDrawsTooAndNothingConnectsByItself) {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(run_frame());
    EXPECT_FALSE(engine->is_connected());
    EXPECT_FALSE(engine->is_running());
    EXPECT_EQ(frame.state().status_line, "Disconnected");
}

}  // namespace
}  // namespace kestrune::ui
