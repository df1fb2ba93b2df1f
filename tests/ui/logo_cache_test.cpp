#include <gtest/gtest.h>
#include <imgui.h>

#include "ui/headless_frame.h"
#include "ui/logo_cache.h"

namespace kestrune::ui {
namespace {

TEST(LogoBox, FitsTheTextureIntoSixteenKeepingItsAspect) {
    struct Case {
        int width;
        int height;
        float box_width;
        float box_height;
    };
    for (const Case c : {Case{128, 64, 16, 8}, Case{64, 128, 8, 16}, Case{16, 16, 16, 16}, Case{128, 1, 16, 0.125F},
                         Case{0, 10, 16, 16}, Case{10, 0, 16, 16}, Case{-1, -1, 16, 16}}) {
        const LogoBox box = logo_box(c.width, c.height);
        EXPECT_FLOAT_EQ(box.width, c.box_width) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(box.height, c.box_height) << c.width << "x" << c.height;
    }
}

// Where a tab is drawn without the window loop there is no cache: the symbol
// is drawn alone, starting at the line's left edge.
TEST(DrawLogo, WithoutACacheDrawsNothingAndTheSymbolStaysInPlace) {
    testing::HeadlessImGui imgui;
    float text_x = -1;
    imgui.frame([&] {
        ImGui::Begin("logos");
        const float start_x = ImGui::GetCursorPosX();
        EXPECT_FALSE(draw_logo(nullptr, "SPY"));
        logo_text(nullptr, "SPY");
        text_x = ImGui::GetItemRectMin().x - ImGui::GetWindowPos().x;
        EXPECT_FLOAT_EQ(text_x, start_x);
        EXPECT_FALSE(logo_selectable(nullptr, "QQQ", false));
        ImGui::End();
    });
    EXPECT_GE(text_x, 0.0F);
}

}  // namespace
}  // namespace kestrune::ui
