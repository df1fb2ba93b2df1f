#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/desk_style.h"

namespace kestrune::testing {

// Dear ImGui without a window or a renderer: the desk's style and font, a
// 1600 x 900 display, the font atlas built, and frames run by hand. The
// mouse is driven through io.MousePos and io.MouseDown. One per test; it
// owns the current context while it lives.
class HeadlessImGui {
public:
    HeadlessImGui() {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600, 900);
        io.DeltaTime = 1.0F / 60.0F;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        // Keyboard navigation needs a key map, as the GLFW backend gives one.
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        ui::apply_desk_style();
        desk_font_loaded = ui::load_desk_font(io);
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame: NewFrame, the body, Render.
    void frame(const std::function<void()>& body) {
        ImGui::NewFrame();
        body();
        ImGui::Render();
    }

    void move_mouse(ImVec2 at) { ImGui::GetIO().MousePos = at; }
    void mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }

    // Clicks at the point over three frames: hover, press, release (a
    // button reports its press on the release frame, the third).
    void click(ImVec2 at, const std::function<void()>& body) {
        move_mouse(at);
        frame(body);
        mouse_down(true);
        frame(body);
        mouse_down(false);
        frame(body);
    }

    // The centre of the button at `index` (0 first) on the last line of the
    // window named `window_name`, for buttons laid out with SameLine at the
    // given widths: ImGui keeps the window's cursor after End.
    static ImVec2 last_line_button(const char* window_name, std::initializer_list<float> widths, int index) {
        ImGuiWindow* window = ImGui::FindWindowByName(window_name);
        if (window == nullptr) return ImVec2(-1, -1);
        const ImGuiStyle& style = ImGui::GetStyle();
        float x = window->DC.CursorStartPos.x;
        int at = 0;
        for (float width : widths) {
            if (at == index) {
                const float height = ImGui::GetFontSize() + style.FramePadding.y * 2;
                return ImVec2(x + width / 2, window->DC.CursorMaxPos.y - height / 2);
            }
            x += width + style.ItemSpacing.x;
            ++at;
        }
        return ImVec2(-1, -1);
    }

    static bool popup_open(const char* name) {
        ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window != nullptr && window->Active;
    }

    // One line of text as the frame drew it in a window: where its top
    // lies on the screen and its characters (a space wherever the pen moved
    // on by at least half a space's width between two glyphs).
    struct DrawnLine {
        float top = 0;
        float left = 0;
        std::string text;
    };
    // The text lines of the last frame's draw list of the window (not of its
    // child windows), read back from the glyphs' places in the font atlas,
    // top to bottom. A glyph cut by the clip rectangle is left out; a line
    // ImGui did not draw, because it lay outside the window's view, is not
    // there at all.
    static std::vector<DrawnLine> drawn_lines(const ImGuiWindow* window) {
        std::vector<DrawnLine> lines;
        if (window == nullptr || window->DrawList == nullptr) return lines;
        const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible) by_corner.emplace(std::make_pair(glyph.U0, glyph.V0), &glyph);
        }
        const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
        const float space_width = space != nullptr ? space->AdvanceX : font->FontSize / 4;
        struct Placed {
            float pen_left;
            float pen_right;
            char c;
        };
        std::map<float, std::vector<Placed>> by_top;
        const ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
        // Every glyph is one quad: its top-left corner first, then clockwise.
        for (int at = 0; at + 3 < vertices.Size; ++at) {
            const ImDrawVert& corner = vertices[at];
            const auto found = by_corner.find(std::make_pair(corner.uv.x, corner.uv.y));
            if (found == by_corner.end()) continue;
            const ImFontGlyph& glyph = *found->second;
            const ImDrawVert& right = vertices[at + 1];
            const ImDrawVert& bottom = vertices[at + 2];
            if (right.uv.x != glyph.U1 || bottom.uv.y != glyph.V1 || glyph.Codepoint > 0x7F) continue;
            const float pen = corner.pos.x - glyph.X0;
            by_top[std::round(corner.pos.y - glyph.Y0)].push_back({pen, pen + glyph.AdvanceX, static_cast<char>(glyph.Codepoint)});
            at += 3;
        }
        for (auto& [top, glyphs] : by_top) {
            std::sort(glyphs.begin(), glyphs.end(),
                      [](const Placed& a, const Placed& b) { return a.pen_left < b.pen_left; });
            DrawnLine line{top, glyphs.front().pen_left, {}};
            float pen = glyphs.front().pen_left;
            for (const Placed& glyph : glyphs) {
                for (float gap = glyph.pen_left - pen; gap >= space_width / 2; gap -= space_width) line.text += ' ';
                line.text += glyph.c;
                pen = glyph.pen_right;
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

    bool desk_font_loaded = false;

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace kestrune::testing
