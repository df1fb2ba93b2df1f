// The Settings, Scout, Paper and Log tabs in a real window, for a person to
// look at: run inside xvfb-run (1600 x 900 x 24) with
// --gtest_also_run_disabled_tests; each tab's screenshot is kept under the
// build folder's ui artefacts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "foundation/log.h"
#include "support/temp_dir.h"
#include "ui/desk_frame.h"
#include "ui/main_window.h"
#include "ui/paper_desk_fixture.h"
#include "ui/x11_windows.h"
#include "support/test_paths.h"

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrune::ui {
namespace {

bool save_window_png(Display* display, const std::string& path) {
    const Window window = kestrune::testing::find_window(display, main_window_title(""));
    if (window == 0) return false;
    XWindowAttributes attributes{};
    if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height) * 3);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return stbi_write_png(path.c_str(), attributes.width, attributes.height, 3, rgb.data(), attributes.width * 3) != 0;
}

TEST(DISABLED_TabScreens, SettingsScoutPaperAndLog) {
    testing::PaperDeskFixture desk;
    ASSERT_TRUE(desk.connect_and_pass());
    log_error("TRADIER", "An error line shows in red");
    testing::TempDir ini_folder;
    CloseGuard guard;
    Result<std::unique_ptr<MainWindow>> opened = MainWindow::open(guard, (ini_folder.path() / "imgui.ini").string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::unique_ptr<MainWindow> window = std::move(opened).value();
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    DeskFrame frame(*desk.engine, guard);
    const std::string artifacts = test_paths::ui_artifacts();
    std::filesystem::create_directories(artifacts);
    const std::vector<std::pair<MainTab, std::string>> tabs = {
        {MainTab::settings, "settings"}, {MainTab::scout, "scout"}, {MainTab::paper, "paper"}, {MainTab::log, "log"}};
    for (const auto& [tab, name] : tabs) {
        frame.state().select_tab = tab;
        for (int i = 0; i < 6; ++i) {
            window->poll_events();
            frame.before_frame();
            window->begin_frame();
            frame.desk_work();
            static_cast<void>(frame.draw());
            window->end_frame();
        }
        EXPECT_EQ(frame.state().current_tab, tab);
        EXPECT_TRUE(save_window_png(display.get(), artifacts + "/tab_" + name + ".png")) << name;
    }
}

}  // namespace
}  // namespace kestrune::ui
