// The desk program itself, end to end: without a display it fails plainly;
// under Xvfb (Mesa's software OpenGL) its window maps at 1600 x 900, draws
// the desk, and closes with exit code 0 when the user closes it while not
// armed. The screenshots stay under the build folder as artefacts.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/main_window.h"

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool has_sanitizer_report(const std::string& text) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
        if (text.find(mark) != std::string::npos) return true;
    }
    return false;
}

// Mesa loads its software driver with dlopen and unloads it when GLFW
// closes the display, before LeakSanitizer looks: what the driver's globals
// still pointed to then reads as leaked from an unknown module. Preloaded,
// the driver stays mapped to the end and its globals are searched like any
// other library's. ASan's runtime must stay first in the list.
std::string mesa_driver_preload() {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    if (!std::filesystem::exists(driver)) return {};
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) {
            return line.substr(path) + ":" + driver;
        }
    }
    return driver;
}

// The desk's environment: a data folder of its own, nothing of the
// developer's settings.
std::map<std::string, std::string> desk_environment(const testing::TempDir& home) {
    std::map<std::string, std::string> environment = testing::current_environment();
    environment["HOME"] = home.str();
    environment["XDG_DATA_HOME"] = home.str() + "/data";
    environment.erase("TRADIER_ACCESS_TOKEN");
    const std::string preload = mesa_driver_preload();
    if (!preload.empty()) environment["LD_PRELOAD"] = preload;
    return environment;
}

TEST(DeskProgram, WithoutADisplayItFailsWithExitCodeOneAndSaysWhy) {
    testing::TempDir home;
    std::map<std::string, std::string> environment = desk_environment(home);
    environment.erase("DISPLAY");
    environment.erase("WAYLAND_DISPLAY");
    const std::string out = home.str() + "/stdout.txt";
    const std::string err = home.str() + "/stderr.txt";
    testing::ChildProcess desk({KESTRUNE_APP_PROGRAM}, environment, out, err);
    ASSERT_TRUE(desk.started());
    const std::optional<int> code = desk.wait_for(60s);
    ASSERT_TRUE(code.has_value()) << "the desk kept running without a display";
    EXPECT_EQ(*code, 1);
    const std::string errors = read_text(err);
    EXPECT_NE(errors.find("Kestrune Vaxel: The window system could not start"), std::string::npos) << errors;
    EXPECT_FALSE(has_sanitizer_report(errors)) << errors;
}

// Runs the session below inside a fresh Xvfb server.
TEST(DeskWindowUnderXvfb, MapsAt1600By900DrawsTheDeskAndClosesWithExitCodeZero) {
    if (!testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    std::filesystem::create_directories(KESTRUNE_UI_ARTIFACTS);
    const std::string out = std::string(KESTRUNE_UI_ARTIFACTS) + "/xvfb_session_stdout.txt";
    const std::string err = std::string(KESTRUNE_UI_ARTIFACTS) + "/xvfb_session_stderr.txt";
    testing::ChildProcess session({"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp",
                                   testing::own_program_path(), "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=DISABLED_XvfbSession.*"},
                                  testing::current_environment(), out, err);
    ASSERT_TRUE(session.started());
    const std::optional<int> code = session.wait_for(400s);
    ASSERT_TRUE(code.has_value()) << "the Xvfb session did not end";
    EXPECT_EQ(*code, 0) << read_text(out) << read_text(err);
    EXPECT_NE(read_text(out).find("[  PASSED  ] 1 test"), std::string::npos) << read_text(out);
}

// ---- Inside the Xvfb server ----

// The top-level window with this exact name, or 0.
Window find_window(Display* display, const std::string& name) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
            if (name == title) found = children[i];
            XFree(title);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

Screenshot take_screenshot(Display* display, Window window, int width, int height) {
    Screenshot shot;
    XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shot.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            shot.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            shot.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return shot;
}

// Coarse facts about a screenshot of the desk.
struct PixelCounts {
    // The selected tab is a filled box; the tab bar's underline alone is
    // one row.
    static constexpr std::size_t kOrangeRowsAtLeast = 8;
    // Five unselected tabs of about 50 x 19 pixels.
    static constexpr std::size_t kTabBlueAtLeast = 1'500;
    static constexpr std::size_t kLitAtLeast = 2'000;
    std::size_t pixels = 0;
    std::size_t dark = 0;         // the background, (0.07, 0.07, 0.07)
    std::size_t orange_rows = 0;  // rows holding the accent, (0.7, 0.45, 0)
    std::size_t tab_blue = 0;     // the other tabs, in ImGui's dark tab colour
    std::size_t lit = 0;          // text and frames
    bool looks_drawn() const {
        return dark > pixels / 2 && orange_rows >= kOrangeRowsAtLeast && tab_blue >= kTabBlueAtLeast &&
               lit > kLitAtLeast;
    }
};

PixelCounts count_pixels(const Screenshot& shot) {
    PixelCounts counts;
    counts.pixels = shot.rgb.size() / 3;
    for (int y = 0; y < shot.height; ++y) {
        bool orange_row = false;
        for (int x = 0; x < shot.width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
            const int r = shot.rgb[at];
            const int g = shot.rgb[at + 1];
            const int b = shot.rgb[at + 2];
            if (r < 40 && g < 40 && b < 40) ++counts.dark;
            if (r > 150 && g > 80 && g < 170 && b < 60 && r > g + 40) orange_row = true;
            if (b > 110 && r < 90 && g > 50 && g < 130) ++counts.tab_blue;
            if (r + g + b > 150) ++counts.lit;
        }
        if (orange_row) ++counts.orange_rows;
    }
    return counts;
}

void send_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(DISABLED_XvfbSession, DeskWindow) {
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    Display* display = connection.get();
    ASSERT_NE(display, nullptr) << "no X display inside xvfb-run";
    testing::TempDir home;
    const std::string artifacts = KESTRUNE_UI_ARTIFACTS;
    const std::string err = artifacts + "/desk_stderr.txt";
    testing::ChildProcess desk({KESTRUNE_APP_PROGRAM}, desk_environment(home), artifacts + "/desk_stdout.txt", err);
    ASSERT_TRUE(desk.started());

    // The window maps (an ASan build on software OpenGL takes a while).
    const std::string title = main_window_title("");
    Window window = 0;
    XWindowAttributes attributes{};
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(desk.poll().has_value()) << "the desk ended early:\n" << read_text(err);
        window = find_window(display, title);
        if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            break;
        }
        window = 0;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(window, 0U) << "no window named \"" << title << "\" mapped";
    EXPECT_EQ(attributes.width, MainWindow::kWidth);
    EXPECT_EQ(attributes.height, MainWindow::kHeight);

    // Look until the desk has drawn (its first frame follows the desk's
    // start-up, which an ASan build on a busy machine takes a while for).
    Screenshot shot;
    PixelCounts counts;
    for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(desk.poll().has_value()) << "the desk ended early:\n" << read_text(err);
        shot = take_screenshot(display, window, attributes.width, attributes.height);
        counts = count_pixels(shot);
        if (counts.looks_drawn()) break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(shot.rgb.size(), static_cast<std::size_t>(attributes.width) * attributes.height * 3);
    const std::string png = artifacts + "/desk_window.png";
    EXPECT_NE(stbi_write_png(png.c_str(), shot.width, shot.height, 3, shot.rgb.data(), shot.width * 3), 0);
    EXPECT_GT(counts.dark, counts.pixels / 2) << "the dark background";
    EXPECT_GE(counts.orange_rows, PixelCounts::kOrangeRowsAtLeast) << "the orange accent of the selected tab";
    EXPECT_GE(counts.tab_blue, PixelCounts::kTabBlueAtLeast) << "the five other tabs";
    EXPECT_GT(counts.lit, PixelCounts::kLitAtLeast) << "text and frames, not all black";

    // The user closes the window; the desk is not armed, so it goes.
    send_close(display, window);
    const std::optional<int> code = desk.wait_for(120s);
    ASSERT_TRUE(code.has_value()) << "the desk did not end after the close";
    EXPECT_EQ(*code, 0) << read_text(err);
    EXPECT_FALSE(has_sanitizer_report(read_text(err))) << read_text(err);
}

}  // namespace
}  // namespace kestrune::ui
