/*
 * Runs the steps returned by shutdown_steps one by one on a connected, armed paper desk, and
 * checks after each what has changed and what must still stand. The order matters: the hand-back
 * needs the desk still armed, and the save needs the engine still alive after the window has
 * closed.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/paper_desk_fixture.h"
#include "ui/shutdown_steps.h"

namespace kestrune::ui {
namespace {

class ShutdownStepsTest : public ::testing::Test, protected testing::PaperDeskFixture {};

TEST_F(ShutdownStepsTest, HandsBackThenPausesThenStopsThenClosesTheWindowThenSaves) {
    // Arming is only asked for once the desk is connected. Without an armed desk the checks before
    // and after "pause" would prove nothing.
    ASSERT_TRUE(connect_and_pass());
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_TRUE(engine->is_armed());
    const std::string settings = folder.data() + "settings.json";

    std::vector<std::string> calls;
    bool window_open = true;
    bool handed_back = false;
    const auto hand_back = [&] {
        // The desk is handed back as it stands: still armed, before any pause.
        EXPECT_TRUE(engine->is_armed());
        handed_back = true;
    };
    // The steps act on the test's own engine pointer, and the last one leaves it null. The engine
    // must not be used after the loop.
    for (const ShutdownStep& step : shutdown_steps(engine, hand_back, [&] { window_open = false; })) {
        if (std::string(step.name) == "save") {
            // What the desk saves at the end is what it holds now, not an
            // earlier file.
            std::filesystem::remove(settings);
        }
        step.run();
        calls.emplace_back(step.name);
        if (calls.back() == "pause") {
            EXPECT_TRUE(handed_back);
            EXPECT_FALSE(engine->is_armed());
            EXPECT_TRUE(window_open);
        }
        if (calls.back() == "stop") {
            EXPECT_FALSE(engine->is_running());
            EXPECT_FALSE(engine->is_armed());
        }
        if (calls.back() == "close window") {
            EXPECT_FALSE(window_open);
            ASSERT_NE(engine, nullptr) << "the desk outlives the window";
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"hand back", "pause", "stop", "close window", "save"}));
    EXPECT_EQ(engine, nullptr);
    const nlohmann::json saved = testing::DeskFolder::read_json(settings);
    ASSERT_TRUE(saved.is_object());
    EXPECT_NE(saved.dump().find("AAPL"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::ui
