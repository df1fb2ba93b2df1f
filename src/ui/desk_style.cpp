/*
 * Gives the window its colours, rounding and font. The style and font calls work on ImGui's own
 * state, so a context must exist first, and the font load takes its characters from the glyph
 * table here.
 */
#include "ui/desk_style.h"

#include <fstream>

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/palette.h"

namespace kestrune::ui {

void apply_desk_style() {
    // Fills the whole colour table, so it must run before the overrides; entries not set below
    // keep the dark theme.
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 4.0F;
    style.FrameRounding = 3.0F;
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_WindowBg] = to_imgui(palette::kBackground);
    colours[ImGuiCol_FrameBg] = to_imgui(palette::kFrame);
    colours[ImGuiCol_Button] = to_imgui(palette::kAccent);
    colours[ImGuiCol_ButtonHovered] = to_imgui(palette::kAccentHovered);
    colours[ImGuiCol_Header] = to_imgui(palette::kAccentHeader);
    colours[ImGuiCol_CheckMark] = to_imgui(palette::kCheckMark);
    colours[ImGuiCol_TabActive] = to_imgui(palette::kAccent);
}

const unsigned short* desk_glyph_ranges() {
    // Inclusive first and last code points in pairs, ended by 0. The array is static because ImGui
    // keeps the pointer and reads it when the font atlas is built, after this function has
    // returned.
    static const ImWchar ranges[] = {
        0x0020, 0x00FF,  // Basic Latin and Latin-1 ("·", "×", "±")
        0x03A3, 0x03A3,  // Σ
        0x03C3, 0x03C3,  // σ
        0x2010, 0x2027,  // dashes, quotes, "…"
        0x2190, 0x2199,  // arrows
        0x2212, 0x2212,  // minus sign
        0x2264, 0x2265,  // ≤ ≥
        0,
    };
    return ranges;
}

bool load_desk_font(ImGuiIO& io, const char* path) {
    // ImGui asserts on a font file it cannot open, so look first.
    if (path != nullptr && std::ifstream(path, std::ios::binary).good()) {
        if (io.Fonts->AddFontFromFileTTF(path, kDeskFontPixels, nullptr, desk_glyph_ranges()) != nullptr) {
            return true;
        }
    }
    // Reached for a null path, an unreadable file or a failed load, so the atlas still gets a
    // font; false tells the caller which one.
    io.Fonts->AddFontDefault();
    return false;
}

}  // namespace kestrune::ui
