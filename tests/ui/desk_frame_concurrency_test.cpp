#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ui/desk_frame.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"
#include "ui/shutdown_steps.h"

namespace kestrune::ui {
namespace {

using testing::WsAction;

// The window reads the desk every frame on the interface thread while the
// desk's worker runs its passes and quotes stream in on the stream thread:
// every figure is copied through the desk's locked accessors, so nothing
// races (ThreadSanitizer runs this too). Then the desk is armed, the user
// closes the window, answers "Close anyway", and the shutdown runs while
// the worker is still going.
TEST(DeskFrameConcurrency, FramesReadTheDeskWhileItsWorkerAndStreamRun) {
    testing::PaperDeskFixture desk(WorkerMode::thread);
    ASSERT_TRUE(desk.connect_and_pass());
    testing::HeadlessImGui imgui;
    CloseGuard guard;
    DeskFrame frame(*desk.engine, guard);
    auto run_frame = [&] {
        bool close = false;
        imgui.frame([&] {
            frame.before_frame();
            frame.desk_work();
            close = frame.draw();
        });
        return close;
    };
    {
        std::atomic<bool> streaming{true};
        std::jthread quotes([&] {
            for (int i = 0; streaming.load(); ++i) {
                const char* symbol = i % 2 == 0 ? "AAPL" : "MSFT";
                desk.tradier_ws.push(WsAction::send_text(std::string(R"({"type":"quote","symbol":")") + symbol +
                                                         R"(","bid":)" + std::to_string(180 + i % 10) +
                                                         R"(,"ask":)" + std::to_string(181 + i % 10) + "}"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        EXPECT_TRUE(desk.engine->arm_orders().ok());
        for (int i = 0; i < 120; ++i) {
            frame.state().select_tab = kMainTabs[static_cast<std::size_t>(i / 20) % kMainTabs.size()];
            EXPECT_FALSE(run_frame());
        }
        EXPECT_TRUE(guard.armed_mirror.load());
        EXPECT_FALSE(allow_close(guard));
        run_frame();
        run_frame();
        run_frame();
        const ImVec2 close_anyway = testing::HeadlessImGui::last_line_button(kAwayPromptTitle, {160.0F, 140.0F}, 0);
        bool closed = false;
        imgui.click(close_anyway, [&] {
            frame.before_frame();
            frame.desk_work();
            closed = frame.draw() || closed;
        });
        EXPECT_TRUE(closed);
        streaming = false;
    }
    for (const ShutdownStep& step : shutdown_steps(desk.engine, [] {}, [] {})) step.run();
    EXPECT_EQ(desk.engine, nullptr);
}

}  // namespace
}  // namespace kestrune::ui
