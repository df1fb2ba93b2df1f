/*
 * Checks the choices made around the intro video: where its window goes, which keys and mouse
 * buttons end it, and which file is played. GLFW is included for its key and button constants; no
 * window is opened and no video is decoded. The file search runs against real files in a temporary
 * folder, and its steps build on one another, so their order matters.
 */
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "support/temp_dir.h"
#include "ui/intro_layout.h"

namespace kestrune::ui {
namespace {

TEST(IntroLayout, FitsTheShownPictureIntoEightyFivePercentOfTheWorkArea) {
    struct Case {
        int width;
        int height;
        ScreenRect work;
        ScreenRect window;
    };
    // In the first case the limits are 85% of 1920 x 1040, that is 1632 x 884. The width needs the
    // smaller scale, 1632 / 1920 = 0.85, and 971 x 0.85 truncates to 825. Centring gives x = (1920
    // - 1632) / 2 = 144 and y = 107. For a work area away from the origin its corner is added: 100
    // + (1920 - 640) / 2 = 740.
    const std::vector<Case> cases = {
        // 971 rows shown; at most 1632 x 884; both sides scaled by 0.85.
        {1920, 1080, {0, 0, 1920, 1040}, {144, 107, 1632, 825}},
        // Small enough: native width, 90 % of the height (0.9 in single
        // precision, truncated: 720 rows show 647), centred.
        {1280, 720, {0, 0, 1920, 1040}, {320, 196, 1280, 647}},
        // Taller than allowed: the height decides.
        {1000, 2000, {0, 0, 1920, 1040}, {714, 78, 491, 884}},
        // A work area that does not start at the origin.
        {640, 360, {100, 50, 1920, 1040}, {740, 408, 640, 323}},
        // One pixel high still shows one row.
        {10, 1, {0, 0, 800, 600}, {395, 299, 10, 1}},
    };
    for (const Case& c : cases) {
        const std::optional<ScreenRect> fitted = fit_intro_window(c.width, c.height, c.work);
        // This has to stop the test on failure, since the lines below dereference the optional.
        ASSERT_TRUE(fitted.has_value()) << c.width << "x" << c.height;
        EXPECT_EQ(fitted->x, c.window.x) << c.width << "x" << c.height;
        EXPECT_EQ(fitted->y, c.window.y) << c.width << "x" << c.height;
        EXPECT_EQ(fitted->width, c.window.width) << c.width << "x" << c.height;
        EXPECT_EQ(fitted->height, c.window.height) << c.width << "x" << c.height;
    }
}

TEST(IntroLayout, OnlyEnterEscapeSpaceOrAClickEndTheIntro) {
    struct Case {
        int key;
        bool ends;
    };
    // GLFW_KEY_UNKNOWN is -1, so the function must also take a negative key.
    for (const Case c : {Case{GLFW_KEY_ENTER, true}, Case{GLFW_KEY_KP_ENTER, true}, Case{GLFW_KEY_ESCAPE, true},
                         Case{GLFW_KEY_SPACE, true}, Case{GLFW_KEY_A, false}, Case{GLFW_KEY_LEFT_SHIFT, false},
                         Case{GLFW_KEY_TAB, false}, Case{GLFW_KEY_F1, false}, Case{GLFW_KEY_UNKNOWN, false}}) {
        EXPECT_EQ(intro_ends_on_key(c.key), c.ends) << c.key;
    }
    // The same struct is reused; here its key field holds a mouse button.
    for (const Case c : {Case{GLFW_MOUSE_BUTTON_LEFT, true}, Case{GLFW_MOUSE_BUTTON_RIGHT, true},
                         Case{GLFW_MOUSE_BUTTON_MIDDLE, false}, Case{GLFW_MOUSE_BUTTON_8, false}}) {
        EXPECT_EQ(intro_ends_on_button(c.key), c.ends) << c.key;
    }
}

TEST(IntroLayout, AVideoWithoutAPictureIsNotFitted) {
    const ScreenRect work{0, 0, 1920, 1040};
    // One side of zero is enough to give no rectangle, whatever the other side is.
    EXPECT_FALSE(fit_intro_window(0, 1080, work));
    EXPECT_FALSE(fit_intro_window(1920, 0, work));
    EXPECT_FALSE(fit_intro_window(-5, -5, work));
    // Huge sizes and a tiny work area stay positive and finite.
    const std::optional<ScreenRect> huge =
        fit_intro_window(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), work);
    ASSERT_TRUE(huge);
    EXPECT_GE(huge->width, 1);
    // 1632 and 884 are again 85% of the work area, and the largest int must not overflow on the
    // way there.
    EXPECT_LE(huge->width, 1632);
    EXPECT_LE(huge->height, 884);
    const std::optional<ScreenRect> tiny = fit_intro_window(1920, 1080, {0, 0, 1, 1});
    ASSERT_TRUE(tiny);
    // 85% of one pixel truncates to 0, so each side is kept at one pixel or more.
    EXPECT_EQ(tiny->width, 1);
    EXPECT_EQ(tiny->height, 1);
}

TEST(IntroLayout, FindsTheVideoInTheBinFolderFirstThenBesideTheProgram) {
    testing::TempDir dir;
    const std::string exe_dir = dir.str() + "/";
    EXPECT_FALSE(find_intro_video(exe_dir));
    EXPECT_FALSE(find_intro_video(""));

    std::filesystem::create_directory(dir.path() / "bin");
    std::filesystem::create_directory(dir.path() / "bin" / "KVintro.mp4");  // a folder is no video
    EXPECT_FALSE(find_intro_video(exe_dir));

    std::ofstream(dir.path() / "KVintro.mp4") << "x";
    // The folder named KVintro.mp4 still sits in bin, so the search must pass over it and go on to
    // the file beside the program.
    EXPECT_EQ(find_intro_video(exe_dir), exe_dir + "KVintro.mp4");
    // The program folder may come without its closing slash; the resulting path is the same.
    EXPECT_EQ(find_intro_video(dir.str()), exe_dir + "KVintro.mp4");

    // The folder has to go before a file can take its name; remove succeeds because the folder is
    // empty.
    std::filesystem::remove(dir.path() / "bin" / "KVintro.mp4");
    std::ofstream(dir.path() / "bin" / "KVintro.mp4") << "x";
    // Both files exist now, which is what shows that bin is preferred.
    EXPECT_EQ(find_intro_video(exe_dir), exe_dir + "bin/KVintro.mp4");
}

}  // namespace
}  // namespace kestrune::ui
