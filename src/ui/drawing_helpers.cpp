/*
 * Wraps ImGui calls into small pieces the tabs draw with: wrapped tooltips, coloured amounts, a
 * note on a control's line, and the widths tables are laid out by. Nothing is kept between calls.
 * Hover checks and item corners refer to the item submitted last, so those tooltip helpers must
 * directly follow their item. Style colours and wrap positions pushed here are popped in the same
 * function.
 */
#include "ui/drawing_helpers.h"

#include <imgui.h>

#include "ui/logo_cache.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

constexpr float kTooltipWrap = 380.0F;

}  // namespace

ImVec4 to_imgui(const Rgba& colour) { return ImVec4(colour.r, colour.g, colour.b, colour.a); }

namespace {

void tooltip_text(const char* text) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(kTooltipWrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

void help_tooltip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    tooltip_text(text);
}

void help_tooltip_above(const char* text, const ImVec2& item_min) {
    // Its bottom edge a spacing above the item's top.
    ImGui::SetNextWindowPos(ImVec2(item_min.x, item_min.y - ImGui::GetStyle().ItemSpacing.y), ImGuiCond_Always,
                            ImVec2(0, 1));
    tooltip_text(text);
}

void help_tooltip_above_item(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    help_tooltip_above(text, ImGui::GetItemRectMin());
}

void signed_value_text(double value) {
    ImGui::TextColored(to_imgui(signed_value_colour(value)), "%s", signed_value_label(value).c_str());
}

void account_metric(const char* label, double value, bool is_signed) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted(label);
    if (is_signed) {
        signed_value_text(value);
    } else {
        ImGui::Text("$%.2f", value);
    }
    ImGui::EndGroup();
}

void note_beside(const std::string& note, const std::optional<Rgba>& colour) {
    if (note.empty()) return;
    ImGui::SameLine();
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(*colour));
    ImGui::TextWrapped("%s", note.c_str());
    if (colour) ImGui::PopStyleColor();
}

CellMeasure table_measure(float spacing) {
    // The view need not end in a zero, so its end is passed as well.
    return {.text_width =
                [](std::string_view text) { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; },
            .logo_width = kLogoRoom,
            .spacing = spacing};
}

float table_column_room(int columns) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Padding on both sides plus one pixel of border: with a cell padding of 4 that is 9, so five
    // columns give up 45 pixels.
    const float column_frame = style.CellPadding.x * 2 + 1;
    return ImGui::GetContentRegionAvail().x - style.ScrollbarSize - style.CellPadding.x * 2 -
           static_cast<float>(columns) * column_frame;
}

}  // namespace kestrune::ui
