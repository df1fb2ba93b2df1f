#include "ui/log_tab.h"

#include <string>

#include <imgui.h>

#include "ui/drawing_helpers.h"

namespace kestrune::ui {
namespace {

constexpr Rgba kInfoColour{0.88F, 0.88F, 0.88F, 1};

// Whether both ends of a line lie in the window's view.
bool shown_whole(const ImVec2& min, const ImVec2& max) {
    return ImGui::IsRectVisible(min, ImVec2(min.x + 1, max.y)) && ImGui::IsRectVisible(ImVec2(max.x - 1, min.y), max);
}

}  // namespace

void draw_log_lines(const std::vector<LogEntry>& entries) {
    ImGui::BeginChild("log_lines", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    // A reader at the bottom follows new lines; one who scrolled up stays.
    const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const LogEntry& entry = entries[static_cast<std::size_t>(i)];
            const ImVec4 colour = to_imgui(entry.level == kLogError     ? palette::kLoss
                                           : entry.level == kLogWarning ? palette::kNote
                                                                        : kInfoColour);
            ImGui::TextColored(colour, "[%s] %s", entry.channel.c_str(), entry.text.c_str());
            // A line cut at the window's edge reads whole, wrapped, while the
            // pointer rests on it (the tab also scrolls sideways).
            if (ImGui::IsItemHovered() && !shown_whole(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())) {
                help_tooltip(("[" + entry.channel + "] " + entry.text).c_str());
            }
        }
    }
    clipper.End();
    if (at_bottom) ImGui::SetScrollHereY(1.0F);
    ImGui::EndChild();
}

void draw_log_tab() { draw_log_lines(Log::instance().snapshot()); }

}  // namespace kestrune::ui
