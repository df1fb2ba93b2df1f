// The desk program itself, end to end: without a display it fails plainly;
// under Xvfb (Mesa's software OpenGL) its window maps at 1600 x 900, draws
// the desk, and closes with exit code 0 when the user closes it while not
// armed. The screenshots stay under the build folder as artefacts.
#include <algorithm>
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
#include "journal/state_store.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "ui/agreement_acceptance.h"
#include "ui/agreement_view.h"
#include "ui/main_window.h"
#include "ui/mesa_preload.h"
#include "ui/x11_windows.h"
#include "support/test_paths.h"

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;

std::string read_text(const std::string& path) {
    return kestrune::testing::file_text(path);
}

bool has_sanitizer_report(const std::string& text) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
        if (text.find(mark) != std::string::npos) return true;
    }
    return false;
}

// The desk's environment: a data folder of its own, nothing of the
// developer's settings, and every request it makes (the calibration
// download at start) sent to a closed loopback port rather than the
// internet.
std::map<std::string, std::string> desk_environment(const testing::TempDir& home) {
    std::map<std::string, std::string> environment = testing::current_environment();
    environment["HOME"] = home.str();
    environment["XDG_DATA_HOME"] = home.str() + "/data";
    environment.erase("TRADIER_ACCESS_TOKEN");
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        environment[proxy] = "http://127.0.0.1:9";
    }
    environment.erase("no_proxy");
    environment.erase("NO_PROXY");
    const std::string preload = kestrune::testing::mesa_driver_preload();
    if (!preload.empty()) environment["LD_PRELOAD"] = preload;
    return environment;
}

// Where the desk started with desk_environment(home) keeps its acceptance.
std::string acceptance_path_in(const testing::TempDir& home) {
    return home.str() + "/data/KestruneVaxel/eula.accepted";
}

// The desks whose sessions are not about the agreement start accepted.
void accept_agreement_in(const testing::TempDir& home) {
    std::filesystem::create_directories(home.path() / "data" / "KestruneVaxel");
    ASSERT_TRUE(record_agreement_acceptance(acceptance_path_in(home)).ok());
}

TEST(DeskProgram, WithoutADisplayItFailsWithExitCodeOneAndSaysWhy) {
    testing::TempDir home;
    std::map<std::string, std::string> environment = desk_environment(home);
    environment.erase("DISPLAY");
    environment.erase("WAYLAND_DISPLAY");
    const std::string out = home.str() + "/stdout.txt";
    const std::string err = home.str() + "/stderr.txt";
    testing::ChildProcess desk({test_paths::app_program()}, environment, out, err);
    ASSERT_TRUE(desk.started());
    const std::optional<int> code = desk.wait_for(60s);
    ASSERT_TRUE(code.has_value()) << "the desk kept running without a display";
    EXPECT_EQ(*code, 1);
    const std::string errors = read_text(err);
    EXPECT_NE(errors.find("Kestrune Vaxel: The window system could not start"), std::string::npos) << errors;
    EXPECT_FALSE(has_sanitizer_report(errors)) << errors;
    // It says where its files are before anything else.
    EXPECT_NE(read_text(out).find("Kestrune Vaxel: data folder " + home.str() + "/data/KestruneVaxel/"),
              std::string::npos)
        << read_text(out);
}

// Runs the disabled tests the filter names inside a fresh Xvfb server (this
// same program, run again there) and checks they all passed; their output
// stays in the artefacts folder under the session's name.
void run_in_xvfb(const std::string& session_name, const std::string& filter, const std::string& passed_line,
                 std::chrono::seconds limit, const std::string& screen = "1920x1080x24") {
    std::filesystem::create_directories(test_paths::ui_artifacts());
    const std::string out = std::string(test_paths::ui_artifacts()) + "/" + session_name + "_stdout.txt";
    const std::string err = std::string(test_paths::ui_artifacts()) + "/" + session_name + "_stderr.txt";
    testing::ChildProcess session({"xvfb-run", "-a", "-s", "-screen 0 " + screen + " -nolisten tcp",
                                   testing::own_program_path(), "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=" + filter},
                                  testing::current_environment(), out, err);
    ASSERT_TRUE(session.started());
    const std::optional<int> code = session.wait_for(limit);
    ASSERT_TRUE(code.has_value()) << "the Xvfb session did not end";
    EXPECT_EQ(*code, 0) << read_text(out) << read_text(err);
    EXPECT_NE(read_text(out).find(passed_line), std::string::npos) << read_text(out);
}

TEST(DeskWindowUnderXvfb, MapsAt1600By900DrawsTheDeskAndClosesWithExitCodeZero) {
    if (!testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    run_in_xvfb("xvfb_session", "DISABLED_XvfbSession.DeskWindow", "[  PASSED  ] 1 test", 400s);
}

// ---- Inside the Xvfb server ----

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
    accept_agreement_in(home);
    const std::string artifacts = test_paths::ui_artifacts();
    const std::string err = artifacts + "/desk_stderr.txt";
    testing::ChildProcess desk({test_paths::app_program()}, desk_environment(home), artifacts + "/desk_stdout.txt", err);
    ASSERT_TRUE(desk.started());

    // The window maps (an ASan build on software OpenGL takes a while).
    const std::string title = main_window_title("");
    Window window = 0;
    XWindowAttributes attributes{};
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(desk.poll().has_value()) << "the desk ended early:\n" << read_text(err);
        window = kestrune::testing::find_window(display, title);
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

// ---- The agreement, inside its own Xvfb server ----

TEST(AgreementUnderXvfb, AcceptOpensTheDeskDeclineAndCloseEndIt) {
    if (!testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    run_in_xvfb("agreement_session", "DISABLED_AgreementSession.*", "[  PASSED  ] 3 tests", 500s);
}

// The top-level window whose UTF-8 name holds the text, or 0.
Window find_window_named_with(Display* display, const std::string& part) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        // The agreement's title is not Latin-1 text, so read its UTF-8 name.
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* title = nullptr;
        if (XGetWindowProperty(display, children[i], XInternAtom(display, "_NET_WM_NAME", False), 0, 256, False,
                               XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &left,
                               &title) == Success &&
            title != nullptr) {
            if (std::string(reinterpret_cast<const char*>(title), items).find(part) != std::string::npos) {
                found = children[i];
            }
            XFree(title);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

bool is_viewable(Display* display, Window window, XWindowAttributes& attributes) {
    return window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Moves the pointer there (the desk reads the pointer's place from the
// server) and presses and releases the left button.
void click_at(Display* display, Window window, const PixelRect& rect) {
    const int x = static_cast<int>(rect.x + rect.width / 2);
    const int y = static_cast<int>(rect.y + rect.height / 2);
    XWarpPointer(display, 0, window, 0, 0, 0, 0, x, y);
    XFlush(display);
    std::this_thread::sleep_for(500ms);
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(display);
        event.xbutton.x = x;
        event.xbutton.y = y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush(display);
        std::this_thread::sleep_for(500ms);
    }
}

class DISABLED_AgreementSession : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no X display inside xvfb-run";
        desk_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{test_paths::app_program()},
                                                        desk_environment(home_), home_.str() + "/stdout.txt",
                                                        err_path());
        ASSERT_TRUE(desk_->started());
        XWindowAttributes attributes{};
        for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
            ASSERT_FALSE(desk_->poll().has_value()) << "the desk ended early:\n" << read_text(err_path());
            dialog_ = find_window_named_with(display_, "License Agreement");
            if (is_viewable(display_, dialog_, attributes)) break;
            dialog_ = 0;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_NE(dialog_, 0U) << "the agreement did not show";
        EXPECT_EQ(attributes.width, kAgreementWidth);
        EXPECT_EQ(attributes.height, kAgreementHeight);
        // Its first frames follow the mapping.
        std::this_thread::sleep_for(2s);
    }
    void TearDown() override {
        desk_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    std::string err_path() const { return home_.str() + "/stderr.txt"; }
    bool accepted_file_exists() const { return std::filesystem::exists(acceptance_path_in(home_)); }

    // Waits for the desk to end, checking that the main window never showed.
    void expect_ends_without_the_desk() {
        std::optional<int> code;
        XWindowAttributes attributes{};
        for (auto until = std::chrono::steady_clock::now() + 60s;
             !code && std::chrono::steady_clock::now() < until;) {
            EXPECT_FALSE(is_viewable(display_, kestrune::testing::find_window(display_, main_window_title("")), attributes));
            code = desk_->poll();
            if (!code) std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(code.has_value()) << "the desk did not end";
        EXPECT_EQ(*code, 0) << read_text(err_path());
        EXPECT_FALSE(accepted_file_exists());
        EXPECT_FALSE(has_sanitizer_report(read_text(err_path()))) << read_text(err_path());
    }

    testing::TempDir home_;
    Display* display_ = nullptr;
    std::unique_ptr<testing::ChildProcess> desk_;
    Window dialog_ = 0;
};

TEST_F(DISABLED_AgreementSession, AcceptWorksOnlyOnceTickedThenTheDeskOpens) {
    click_at(display_, dialog_, kAgreementAccept);
    std::this_thread::sleep_for(1s);
    ASSERT_FALSE(desk_->poll().has_value()) << read_text(err_path());
    EXPECT_FALSE(accepted_file_exists()) << "ACCEPT worked without the tick";

    click_at(display_, dialog_, kAgreementCheckbox);
    click_at(display_, dialog_, kAgreementAccept);
    Window desk_window = 0;
    XWindowAttributes attributes{};
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(desk_->poll().has_value()) << "the desk ended early:\n" << read_text(err_path());
        desk_window = kestrune::testing::find_window(display_, main_window_title(""));
        if (is_viewable(display_, desk_window, attributes)) break;
        desk_window = 0;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(desk_window, 0U) << "the desk did not open after ACCEPT";
    EXPECT_EQ(read_text(acceptance_path_in(home_)), agreement_hash() + "\n");

    send_close(display_, desk_window);
    const std::optional<int> code = desk_->wait_for(120s);
    ASSERT_TRUE(code.has_value()) << "the desk did not end after the close";
    EXPECT_EQ(*code, 0) << read_text(err_path());
    EXPECT_FALSE(has_sanitizer_report(read_text(err_path()))) << read_text(err_path());
}

TEST_F(DISABLED_AgreementSession, DeclineEndsWithExitCodeZero) {
    click_at(display_, dialog_, kAgreementCheckbox);
    click_at(display_, dialog_, kAgreementDecline);
    expect_ends_without_the_desk();
}

TEST_F(DISABLED_AgreementSession, TheCloseBoxDeclines) {
    send_close(display_, dialog_);
    expect_ends_without_the_desk();
}


// ---- The Monitor tab, inside its own Xvfb server ----

TEST(MonitorTabUnderXvfb, ShowsBothMonitorsAndBothTapes) {
    if (!testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    run_in_xvfb("monitor_session", "DISABLED_MonitorSession.*", "[  PASSED  ] 1 test", 400s);
}

// A desk with five Monitor names, TSLA on the Short Monitor, and paper lots
// in AAPL (long, with its stop and target) and TSLA (short), so the
// holdings table has rows. The desk starts without an account mode, so the
// Short Monitor is drawn locked.
void write_monitor_desk(const testing::TempDir& home) {
    const std::filesystem::path data = home.path() / "data" / "KestruneVaxel";
    std::filesystem::create_directories(data);
    std::ofstream((data / "settings.json").string())
        << R"({"watchlist": ["SPY", "AAPL", "MSFT", "NVDA", "TSLA"]})";
    std::ofstream((data / "paper_book.json").string())
        << R"({"cash": 22000.0, "equity": 25000.0, "next_id": 3, "lots": [)"
        << R"({"symbol": "AAPL", "qty": 10, "avg": 180.0}, {"symbol": "TSLA", "qty": -5, "avg": 250.0}]})";
    StateStore store;
    ASSERT_TRUE(store.open((data / "kestrune_state.db").string()).ok());
    for (const char* symbol : {"AAPL", "TSLA"}) {
        SymbolState row;
        row.symbol = symbol;
        row.tape_side = std::string(symbol) == "TSLA" ? "short" : "long";
        row.last_price = 187.5;
        row.last_score = 72;
        if (std::string(symbol) == "AAPL") {
            row.stop_price = 171.25;
            row.target_price = 199.5;
        }
        row.verdict.action = EntryAction::wait;
        row.verdict.status_line = "Scout lead 72 \u2014 above 200DMA, above 50DMA";
        row.verdict.entry_line = "above 200DMA, above 50DMA";
        ASSERT_TRUE(store.save_symbol(row).ok());
    }
}

// The pixel spans of one screenshot row whose colour passes the test,
// left to right, each at least `min_width` wide.
template <typename Test>
std::vector<std::pair<int, int>> colour_spans(const Screenshot& shot, int y, int min_width, Test test) {
    std::vector<std::pair<int, int>> spans;
    int start = -1;
    for (int x = 0; x <= shot.width; ++x) {
        bool hit = false;
        if (x < shot.width) {
            const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
            hit = test(shot.rgb[at], shot.rgb[at + 1], shot.rgb[at + 2]);
        }
        if (hit && start < 0) start = x;
        if (!hit && start >= 0) {
            if (x - start >= min_width) spans.emplace_back(start, x);
            start = -1;
        }
    }
    return spans;
}

bool tab_blue(int r, int g, int b) { return b > 110 && r < 90 && g > 50 && g < 130; }

// How many pixels of the screenshot are close to the colour.
std::size_t pixels_near(const Screenshot& shot, int r, int g, int b) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + 2 < shot.rgb.size(); at += 3) {
        if (std::abs(shot.rgb[at] - r) < 12 && std::abs(shot.rgb[at + 1] - g) < 12 && std::abs(shot.rgb[at + 2] - b) < 12) {
            ++count;
        }
    }
    return count;
}

// Waits for the desk's window to map and draw: its window, size and first
// drawn screenshot.
void wait_for_drawn_desk(Display* display, testing::ChildProcess& desk, const std::string& err, Window& window,
                         XWindowAttributes& attributes, Screenshot& shot) {
    const std::string title = main_window_title("");
    window = 0;
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(desk.poll().has_value()) << "the desk ended early:\n" << read_text(err);
        window = kestrune::testing::find_window(display, title);
        if (is_viewable(display, window, attributes)) break;
        window = 0;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(window, 0U) << "no window named \"" << title << "\" mapped";
    for (auto until = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(desk.poll().has_value()) << "the desk ended early:\n" << read_text(err);
        shot = take_screenshot(display, window, attributes.width, attributes.height);
        if (count_pixels(shot).looks_drawn()) break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(count_pixels(shot).looks_drawn());
}

TEST(DISABLED_MonitorSession, MonitorTab) {
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    Display* display = connection.get();
    ASSERT_NE(display, nullptr) << "no X display inside xvfb-run";
    testing::TempDir home;
    accept_agreement_in(home);
    write_monitor_desk(home);
    const std::string artifacts = test_paths::ui_artifacts();
    const std::string err = artifacts + "/monitor_stderr.txt";
    testing::ChildProcess desk({test_paths::app_program()}, desk_environment(home), artifacts + "/monitor_stdout.txt", err);
    ASSERT_TRUE(desk.started());
    Window window = 0;
    XWindowAttributes attributes{};
    Screenshot shot;
    ASSERT_NO_FATAL_FAILURE(wait_for_drawn_desk(display, desk, err, window, attributes, shot));

    // The tab bar: the selected Connection tab, then five blue tabs; the
    // third blue one is Monitor. Its top rows are solid tab colour.
    int tab_row = -1;
    for (int y = 0; y < shot.height && tab_row < 0; ++y) {
        if (colour_spans(shot, y, 30, tab_blue).size() >= 5) tab_row = y;
    }
    ASSERT_GE(tab_row, 0) << "no tab bar found";
    const std::vector<std::pair<int, int>> tabs = colour_spans(shot, tab_row + 2, 30, tab_blue);
    ASSERT_GE(tabs.size(), 5U);
    const PixelRect monitor_tab{static_cast<float>(tabs[2].first), static_cast<float>(tab_row),
                                static_cast<float>(tabs[2].second - tabs[2].first), 12};
    click_at(display, window, monitor_tab);

    // The Long Monitor's green title and the short tape's orange label and
    // marks show once the tab draws.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        shot = take_screenshot(display, window, attributes.width, attributes.height);
        if (pixels_near(shot, 115, 209, 140) > 40 && pixels_near(shot, 242, 140, 89) > 20) break;
        std::this_thread::sleep_for(500ms);
    }
    const std::string png = artifacts + "/monitor_tab.png";
    EXPECT_NE(stbi_write_png(png.c_str(), shot.width, shot.height, 3, shot.rgb.data(), shot.width * 3), 0);
    EXPECT_GT(pixels_near(shot, 115, 209, 140), 40U) << "the LONG MONITOR title";
    EXPECT_GT(pixels_near(shot, 242, 140, 89), 20U) << "the Short tape label and its S marks";
    EXPECT_GT(count_pixels(shot).lit, PixelCounts::kLitAtLeast);

    send_close(display, window);
    const std::optional<int> code = desk.wait_for(120s);
    ASSERT_TRUE(code.has_value()) << "the desk did not end after the close";
    EXPECT_EQ(*code, 0) << read_text(err);
    EXPECT_FALSE(has_sanitizer_report(read_text(err))) << read_text(err);
}

// ---- A small screen: 1280 x 720, inside its own Xvfb server ----

TEST(SmallScreenUnderXvfb, TheTabsScrollUnderAFixedStripAndTabBar) {
    if (!testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    run_in_xvfb("small_screen_session", "DISABLED_SmallScreenSession.*", "[  PASSED  ] 1 test", 500s,
                "1280x720x24");
}

// Turns the mouse wheel down by `notches` with the pointer at (x, y).
void wheel_down(Display* display, Window window, int x, int y, int notches) {
    XWarpPointer(display, 0, window, 0, 0, 0, 0, x, y);
    XFlush(display);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < notches; ++i) {
        for (const int type : {ButtonPress, ButtonRelease}) {
            XEvent event{};
            event.xbutton.type = type;
            event.xbutton.window = window;
            event.xbutton.root = DefaultRootWindow(display);
            event.xbutton.x = x;
            event.xbutton.y = y;
            event.xbutton.button = Button5;
            event.xbutton.same_screen = True;
            XSendEvent(display, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        }
        XFlush(display);
        // One notch per frame or so, as a hand turns it.
        std::this_thread::sleep_for(60ms);
    }
}

// The first screenshot row that shows the tab bar (five or six tab boxes),
// or -1.
int tab_bar_row(const Screenshot& shot) {
    for (int y = 0; y < shot.height; ++y) {
        if (colour_spans(shot, y, 30, tab_blue).size() >= 5) return y;
    }
    return -1;
}

// Whether the rows [from, to) of two screenshots are the same pixels.
bool same_rows(const Screenshot& a, const Screenshot& b, int from, int to) {
    const std::size_t row = static_cast<std::size_t>(a.width) * 3;
    for (int y = from; y < to; ++y) {
        if (!std::equal(a.rgb.begin() + y * row, a.rgb.begin() + (y + 1) * row, b.rgb.begin() + y * row)) return false;
    }
    return true;
}

void save_png(const std::string& name, const Screenshot& shot) {
    const std::string png = std::string(test_paths::ui_artifacts()) + "/" + name;
    EXPECT_NE(stbi_write_png(png.c_str(), shot.width, shot.height, 3, shot.rgb.data(), shot.width * 3), 0) << name;
}

TEST(DISABLED_SmallScreenSession, ConnectionAndMonitorScrollToTheirEnds) {
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), XCloseDisplay);
    Display* display = connection.get();
    ASSERT_NE(display, nullptr) << "no X display inside xvfb-run";
    testing::TempDir home;
    accept_agreement_in(home);
    write_monitor_desk(home);
    const std::string artifacts = test_paths::ui_artifacts();
    const std::string err = artifacts + "/small_screen_stderr.txt";
    testing::ChildProcess desk({test_paths::app_program()}, desk_environment(home), artifacts + "/small_screen_stdout.txt",
                               err);
    ASSERT_TRUE(desk.started());
    Window window = 0;
    XWindowAttributes attributes{};
    Screenshot top;
    ASSERT_NO_FATAL_FAILURE(wait_for_drawn_desk(display, desk, err, window, attributes, top));
    // The whole window fits the screen.
    EXPECT_EQ(attributes.width, 1280);
    EXPECT_EQ(attributes.height, 720);
    save_png("small_connection_top.png", top);
    const int bar = tab_bar_row(top);
    ASSERT_GT(bar, 0) << "no tab bar found";

    // The Connection tab scrolls to its status line, balances and holdings;
    // the account strip and the tab bar stay where they were.
    wheel_down(display, window, attributes.width / 2, attributes.height * 2 / 3, 40);
    std::this_thread::sleep_for(1s);
    const Screenshot connection_end = take_screenshot(display, window, attributes.width, attributes.height);
    save_png("small_connection_scrolled.png", connection_end);
    EXPECT_EQ(tab_bar_row(connection_end), bar) << "the tab bar moved";
    // The strip's rows, above the tabs' rounded tops.
    const int strip_end = bar - 8;
    EXPECT_TRUE(same_rows(top, connection_end, 0, strip_end)) << "the account strip moved";
    EXPECT_FALSE(same_rows(top, connection_end, bar + 40, attributes.height)) << "the tab did not scroll";

    // The Monitor tab (the third blue tab) scrolls down to its trade cards.
    const std::vector<std::pair<int, int>> tabs = colour_spans(connection_end, bar + 2, 30, tab_blue);
    ASSERT_GE(tabs.size(), 5U);
    click_at(display, window,
             PixelRect{static_cast<float>(tabs[2].first), static_cast<float>(bar),
                       static_cast<float>(tabs[2].second - tabs[2].first), 12});
    Screenshot monitor_top;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        monitor_top = take_screenshot(display, window, attributes.width, attributes.height);
        if (pixels_near(monitor_top, 115, 209, 140) > 40) break;
        std::this_thread::sleep_for(500ms);
    }
    save_png("small_monitor_top.png", monitor_top);
    ASSERT_GT(pixels_near(monitor_top, 115, 209, 140), 40U) << "the Monitor tab did not open";
    wheel_down(display, window, attributes.width / 4, attributes.height - 40, 40);
    std::this_thread::sleep_for(1s);
    const Screenshot monitor_end = take_screenshot(display, window, attributes.width, attributes.height);
    save_png("small_monitor_scrolled.png", monitor_end);
    EXPECT_EQ(tab_bar_row(monitor_end), bar) << "the tab bar moved";
    EXPECT_TRUE(same_rows(top, monitor_end, 0, strip_end)) << "the account strip moved";
    EXPECT_FALSE(same_rows(monitor_top, monitor_end, bar + 40, attributes.height)) << "the tab did not scroll";

    send_close(display, window);
    const std::optional<int> code = desk.wait_for(120s);
    ASSERT_TRUE(code.has_value()) << "the desk did not end after the close";
    EXPECT_EQ(*code, 0) << read_text(err);
    EXPECT_FALSE(has_sanitizer_report(read_text(err))) << read_text(err);
}

}  // namespace
}  // namespace kestrune::ui
