/*
 * Checks the desk's look without opening a window: glyph ranges and font loading, the program
 * icon's pixels, and the main window's title and opening size. The font loading cases need a
 * current ImGui context, which HeadlessImGui or the test itself creates and destroys. The
 * remaining cases pass plain values to functions and compare what comes back.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ui/headless_frame.h"
#include "ui/main_window.h"
#include "ui/program_icon.h"

namespace kestrune::ui {
namespace {

// The list holds inclusive low and high pairs and ends at a low bound of 0. Stepping by two keeps
// ranges[0] on a low bound, so a list without that closing zero would be read past its end.
bool in_ranges(const unsigned short* ranges, unsigned code) {
    for (; ranges[0] != 0; ranges += 2) {
        if (code >= ranges[0] && code <= ranges[1]) return true;
    }
    return false;
}

TEST(DeskFont, RangesCoverTheDashesArrowsAndSigmaTheTextsUse) {
    for (unsigned code : {0x41U, 0xB7U, 0xD7U, 0x2013U, 0x2014U, 0x2026U, 0x2191U, 0x2193U, 0x2192U, 0x03C3U,
                          0x2212U, 0x2264U, 0x2265U}) {
        EXPECT_TRUE(in_ranges(desk_glyph_ranges(), code)) << std::hex << code;
    }
}

TEST(DeskFont, AnEmDashDrawsAsItselfNotAsAQuestionMark) {
    testing::HeadlessImGui imgui;
    ASSERT_TRUE(imgui.desk_font_loaded) << "fonts-dejavu-core is not installed";
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    for (ImWchar code : {ImWchar(0x2014), ImWchar(0x03C3), ImWchar(0x2191), ImWchar(0x2193), ImWchar(0x2026)}) {
        // FindGlyph would hand back the fallback glyph for a missing character and hide the gap;
        // the NoFallback form returns null instead.
        EXPECT_NE(font->FindGlyphNoFallback(code), nullptr) << std::hex << code;
    }
}

TEST(DeskFont, AMissingFontFileFallsBackToTheBuiltInFont) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_FALSE(load_desk_font(io, "/nonexistent/DejaVuSans.ttf"));
    EXPECT_FALSE(load_desk_font(io, nullptr));
    // Two failed loads leave two fonts, so the fallback font is added on each call.
    EXPECT_EQ(io.Fonts->Fonts.Size, 2);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels builds the atlas, which shows that the fallback fonts are usable.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    EXPECT_GT(width, 0);
    ImGui::DestroyContext(context);
}

TEST(ProgramIcon, IsAnOrangeRoundedSquareWithClearCorners) {
    for (int size : {16, 32, 256}) {
        const std::vector<std::uint8_t> pixels = program_icon_pixels(size);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size * 4));
        // Pixels lie row by row at four bytes each with alpha last, so byte 3 is the alpha of the
        // first pixel.
        EXPECT_EQ(pixels[3], 0) << "top-left corner is transparent at " << size;
        // Near the top centre: the orange accent, opaque.
        const std::size_t top = (static_cast<std::size_t>(size / 8) * size + size / 2) * 4;
        // For size 16 this is row 2, column 8: (2 x 16 + 8) x 4 = byte 160, with its alpha at 163.
        EXPECT_GT(pixels[top], 200);
        EXPECT_EQ(pixels[top + 3], 255);
    }
    // The sign has to be checked before the size is squared: -4 x -4 is 16, which looks like a
    // valid pixel count.
    EXPECT_TRUE(program_icon_pixels(0).empty());
    EXPECT_TRUE(program_icon_pixels(-4).empty());
}

TEST(MainWindowTitle, NamesTheVersionAndTheUser) {
    // Without a user the separator goes too, leaving no trailing dash.
    EXPECT_EQ(main_window_title(""), "Kestrune Vaxel 1.2.59");
    EXPECT_EQ(main_window_title("pat"), "Kestrune Vaxel 1.2.59 - pat");
}

TEST(MainWindowSize, OpensAt1600By900UnlessTheScreenIsSmaller) {
    struct Case {
        int work_width;
        int work_height;
        WindowSize size;
    };
    // Each side is limited on its own: 1280 x 1024 keeps its width but stops at 900 high. A side
    // of zero or less takes the default, so -5 x 700 opens at 1600 x 700.
    for (const Case c : {Case{1920, 1040, {1600, 900}}, Case{1600, 900, {1600, 900}}, Case{1280, 720, {1280, 720}},
                         Case{1366, 728, {1366, 728}}, Case{1280, 1024, {1280, 900}}, Case{0, 0, {1600, 900}},
                         Case{-5, 700, {1600, 700}}}) {
        EXPECT_EQ(main_window_size(c.work_width, c.work_height), c.size) << c.work_width << "x" << c.work_height;
    }
}

}  // namespace
}  // namespace kestrune::ui
