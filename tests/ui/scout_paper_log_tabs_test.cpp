/*
 * Draws the log, scout and paper tabs in a headless ImGui context and checks what they leave
 * behind: coloured vertices, tooltip windows, shell state and Engine settings. Tests open a
 * fixed-size probe window, draw one tab in it and read ImGui's draw data or window list once the
 * frame is over. ImGui knows a window's place only after drawing it, so tests that aim the pointer
 * draw a frame first. The log tests use made-up entries, while the scout and paper tests run on a
 * connected paper desk.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "ui/headless_frame.h"
#include "ui/log_tab.h"
#include "ui/palette.h"
#include "ui/paper_desk_fixture.h"
#include "ui/paper_tab.h"
#include "ui/scout_tab.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Tab probe";

// Position and size are fixed so that mouse points computed from the window stay inside it. The
// caller closes the window with ImGui::End().
void begin_probe() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1600, 900));
    ImGui::Begin(kProbeWindow);
}

// How many vertices of the frame carry the colour.
std::size_t vertices_coloured(const Rgba& colour) {
    // Vertices store packed colours, so the match is exact: the same tint with another alpha is
    // not counted.
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(ImVec4(colour.r, colour.g, colour.b, colour.a));
    std::size_t count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
            if (vertex.col == packed) ++count;
        }
    }
    return count;
}

std::vector<LogEntry> log_entries(int count) {
    std::vector<LogEntry> entries;
    for (int i = 0; i < count; ++i) {
        LogEntry entry;
        entry.channel = i % 2 == 0 ? "ENGINE" : "TRADIER";
        entry.text = "line " + std::to_string(i);
        entry.level = i % 2 == 0 ? kLogInfo : kLogError;
        entries.push_back(entry);
    }
    return entries;
}

TEST(LogTab, AnErrorLineIsRedAndAnInfoLineLightGrey) {
    kestrune::testing::HeadlessImGui imgui;
    const std::vector<LogEntry> entries = log_entries(2);
    imgui.frame([&] {
        begin_probe();
        draw_log_lines(entries);
        ImGui::End();
    });
    EXPECT_GT(vertices_coloured(palette::kLoss), 0U);
    EXPECT_GT(vertices_coloured(Rgba{0.88F, 0.88F, 0.88F, 1}), 0U);
}

TEST(LogTab, ALineCutAtTheEdgeReadsWholeWhileThePointerRestsOnIt) {
    kestrune::testing::HeadlessImGui imgui;
    std::vector<LogEntry> entries = log_entries(2);
    entries[1].text = "Tradier still holds what the last live session followed:";
    for (int i = 0; i < 30; ++i) entries[1].text += " AAPL 127 sh";
    entries[1].text += " END OF THE LINE";
    // Rests the pointer on the given line and returns the tooltip's text, empty when there is
    // none. The first frame creates the window whose position the pointer needs; a move is only
    // seen by the frame after it, so the loop draws again before the tooltip is read.
    const auto hover_line = [&](int line) {
        for (int i = 0; i < 3; ++i) {
            imgui.frame([&] {
                begin_probe();
                draw_log_lines(entries);
                ImGui::End();
            });
            const ImGuiWindow* lines = nullptr;
            for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
                if (window->Active && std::string(window->Name).find("log_lines") != std::string::npos) lines = window;
            }
            // A missing window gives a non-empty answer, so it cannot pass for "no tooltip" in the
            // last check.
            if (lines == nullptr) return std::string("no log lines");
            imgui.move_mouse(ImVec2(lines->InnerRect.Min.x + 40,
                                    lines->InnerRect.Min.y + ImGui::GetTextLineHeightWithSpacing() * (line + 0.5F)));
        }
        std::string tip;
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            if (!window->Active || std::string(window->Name).find("##Tooltip") == std::string::npos) continue;
            for (const auto& drawn : kestrune::testing::HeadlessImGui::drawn_lines(window)) tip += drawn.text + " ";
        }
        return tip;
    };
    const std::string tip = hover_line(1);
    EXPECT_NE(tip.find("[TRADIER] Tradier still holds"), std::string::npos) << tip;
    EXPECT_NE(tip.find("END OF THE LINE"), std::string::npos) << tip;
    EXPECT_EQ(hover_line(0), "") << "a line read whole in place needs no tooltip";
}

TEST(LogTab, OnlyTheLinesInViewAreDrawn) {
    kestrune::testing::HeadlessImGui imgui;
    const auto vertices_for = [&](int lines) {
        const std::vector<LogEntry> entries = log_entries(lines);
        for (int i = 0; i < 2; ++i) {
            imgui.frame([&] {
                begin_probe();
                draw_log_lines(entries);
                ImGui::End();
            });
        }
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    const int few = vertices_for(100);
    const int many = vertices_for(2000);
    // Twenty times the lines, about the same drawing: the clipper keeps to
    // the window's height.
    EXPECT_LT(many, few * 2);
}

class ScoutAndPaperTabs : public ::testing::Test, protected kestrune::testing::PaperDeskFixture {
protected:
    // As a member it is built after the fixture's Engine and destroyed before it.
    kestrune::testing::HeadlessImGui imgui;
    ShellState state;
};

TEST_F(ScoutAndPaperTabs, ApplyPicksAsksForTheMonitorTab) {
    ASSERT_TRUE(connect_and_pass());
    const auto body = [&] {
        begin_probe();
        draw_scout_tab(*engine, state);
        ImGui::End();
    };
    imgui.frame(body);
    // "Run scout" then "Apply picks" on the first line of the tab.
    ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float run_width = ImGui::CalcTextSize("Run scout").x + style.FramePadding.x * 2;
    // The first button is as wide as its text plus padding on both sides; one item spacing and 10
    // pixels more land inside the second. The window's start position exists only because a frame
    // was drawn before.
    const ImVec2 apply(window->DC.CursorStartPos.x + run_width + style.ItemSpacing.x + 10,
                       window->DC.CursorStartPos.y + ImGui::GetFontSize() / 2 + style.FramePadding.y);
    imgui.click(apply, body);
    EXPECT_EQ(state.select_tab, MainTab::monitor);
}

TEST_F(ScoutAndPaperTabs, ThePaperTabDrawsTheDeskWithoutChangingIt) {
    ASSERT_TRUE(connect_and_pass());
    // A copy, not a reference, so a change made while drawing would show in the comparison.
    const SettingsRecord before = engine->settings().desk();
    for (int i = 0; i < 3; ++i) {
        imgui.frame([&] {
            begin_probe();
            draw_paper_tab(*engine, state);
            ImGui::End();
        });
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    EXPECT_EQ(engine->settings().desk(), before);
    EXPECT_FALSE(kestrune::testing::HeadlessImGui::popup_open(kRestartPaperTitle));
}

}  // namespace
}  // namespace kestrune::ui
