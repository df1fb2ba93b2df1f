#include <string>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/storage/file_io.h"
#include "ui/connection_tab.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Connection probe";

class ConnectionTabTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    ConnectionTabTest() : fields(fields_from_connection(engine->broker_connection())) {}

    void body() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 900));
        ImGui::Begin(kProbeWindow);
        draw_connection_tab(*engine, state, fields);
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }

    // The left end of the control on the given row of the tab (0 first), each
    // row one framed widget high: the broker combo, the key field, then the
    // Connect row.
    static ImVec2 row_start(int row) {
        ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float height = ImGui::GetFontSize() + style.FramePadding.y * 2;
        return ImVec2(window->DC.CursorStartPos.x + 12,
                      window->DC.CursorStartPos.y + static_cast<float>(row) * (height + style.ItemSpacing.y) +
                          height / 2);
    }

    testing::HeadlessImGui imgui;
    ShellState state;
    ConnectionFields fields;
};

TEST_F(ConnectionTabTest, ConnectReachesTheFakeBrokerAndDisconnectStops) {
    run_frame();
    ASSERT_FALSE(engine->is_connected());
    imgui.click(row_start(2), [&] { body(); });
    ASSERT_TRUE(engine->is_connected()) << state.status_line;
    EXPECT_NE(state.status_line, "Disconnected");
    EXPECT_FALSE(state.status_line.empty());
    EXPECT_EQ(engine->broker_connection().broker, "tradier");
    EXPECT_TRUE(engine->broker_connection().production);
    for (int i = 0; i < 3; ++i) run_frame();  // the stream, balance and holdings lines draw connected

    imgui.click(row_start(2), [&] { body(); });
    EXPECT_FALSE(engine->is_connected());
    EXPECT_EQ(state.status_line, "Disconnected");
}

TEST_F(ConnectionTabTest, TypedKeysAreNeitherSavedNorLogged) {
    const std::string token = fields.tradier_token;
    ASSERT_FALSE(token.empty());
    run_frame();
    imgui.click(row_start(2), [&] { body(); });
    ASSERT_TRUE(engine->is_connected()) << state.status_line;
    EXPECT_EQ(state.status_line.find(token), std::string::npos);
    const auto settings = read_whole_file(folder.data() + "settings.json");
    if (settings.ok()) {
        EXPECT_EQ(settings.value().find(token), std::string::npos);
    }
    for (const LogEntry& entry : Log::instance().snapshot()) {
        EXPECT_EQ(entry.text.find(token), std::string::npos) << entry.channel;
    }
}

TEST_F(ConnectionTabTest, MissingKeysLeaveTheDeskDisconnectedWithTheEngineReason) {
    fields.tradier_token.clear();
    run_frame();
    imgui.click(row_start(2), [&] { body(); });
    EXPECT_FALSE(engine->is_connected());
    EXPECT_FALSE(state.status_line.empty());
    EXPECT_NE(state.status_line, "Disconnected");
}

TEST_F(ConnectionTabTest, SwitchingTheBrokerChangesOnlyTheFieldsShown) {
    const BrokerConnection before = engine->broker_connection();
    for (int choice : {1, 2, 0}) {
        fields.broker_choice = choice;
        run_frame();
        run_frame();
    }
    EXPECT_EQ(engine->broker_connection().broker, before.broker);
    EXPECT_EQ(engine->broker_connection().tradier_token, before.tradier_token);
    EXPECT_FALSE(engine->is_connected());
}

}  // namespace
}  // namespace kestrune::ui
