#pragma once

#include <functional>
#include <string>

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

    bool desk_font_loaded = false;

private:
    ImGuiContext* context_ = nullptr;
};

}  // namespace kestrune::testing
