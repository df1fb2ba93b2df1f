#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ui/connection_tab.h"
#include "support/eventually.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"

namespace kestrune::ui {
namespace {

// "Connect" hands the typed keys to the desk through its locked setter while
// another thread exports the desk (as the desk hand-off does): the two meet
// only under the desk's lock, so ThreadSanitizer sees no race.
TEST(ConnectionTabConcurrency, ConnectRacesTheDeskExportCleanly) {
    testing::PaperDeskFixture desk;
    testing::HeadlessImGui imgui;
    ShellState state;
    ConnectionFields fields = fields_from_connection(desk.engine->settings().connection());
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin("Connection race");
        draw_connection_tab(*desk.engine, state, fields);
        ImGui::End();
    };
    std::atomic<int> exports{0};
    {
        std::jthread exporter([&](const std::stop_token& stop) {
            while (!stop.stop_requested()) {
                const std::string exported = desk.engine->export_desk_state();
                if (!exported.empty()) exports.fetch_add(1);
            }
        });
        imgui.frame(body);
        ImGuiWindow* window = ImGui::FindWindowByName("Connection race");
        const ImGuiStyle& style = ImGui::GetStyle();
        const float height = ImGui::GetFontSize() + style.FramePadding.y * 2;
        const ImVec2 connect(window->DC.CursorStartPos.x + 12,
                             window->DC.CursorStartPos.y + 2 * (height + style.ItemSpacing.y) + height / 2);
        imgui.click(connect, body);
        // The connect runs on a step of its own; frames go on meanwhile.
        EXPECT_TRUE(testing::eventually([&] {
            imgui.frame(body);
            return !state.network.connection.busy();
        }));
        for (int i = 0; i < 5; ++i) imgui.frame(body);
    }
    EXPECT_TRUE(desk.engine->is_connected()) << state.status_line;
    EXPECT_GT(exports.load(), 0);
}

}  // namespace
}  // namespace kestrune::ui
