// The intro player: headless, what it does without a clip or with a bad
// one; under Xvfb (Mesa's software OpenGL), a short clip in its window ends
// by itself on time, Space ends it early and another key does not.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "ui/intro_clip.h"
#include "ui/intro_video.h"
#include "ui/mesa_preload.h"
#include "ui/window_system.h"
#include "ui/x11_windows.h"
#include "support/test_paths.h"

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;

TEST(IntroVideo, NoClipMeansNoIntro) {
    testing::TempDir dir;
    const auto played = play_intro_video(dir.str() + "/");
    EXPECT_EQ(played.code(), ErrorCode::not_found);
}

TEST(IntroVideo, AClipThatIsNoVideoFailsBeforeAnyWindowOpens) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "KVintro.mp4") << "not really a video";
    // No window system is started here: reaching for a window would fail
    // differently, or crash.
    const auto played = play_intro_video(dir.str() + "/");
    EXPECT_FALSE(played.ok());
    EXPECT_NE(played.code(), ErrorCode::not_found);
}

std::string read_file_text(const std::string& path) {
    return kestrune::testing::file_text(path);
}

// Runs this program's disabled intro sessions inside a fresh Xvfb server.
TEST(IntroUnderXvfb, AShortClipEndsByItselfSpaceEndsItEarlyAndOtherKeysDoNot) {
    if (!testing::on_path("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    if (!testing::on_path("ffmpeg")) GTEST_SKIP() << testing::kNoFfmpeg;
    std::filesystem::create_directories(test_paths::ui_artifacts());
    const std::string out = std::string(test_paths::ui_artifacts()) + "/intro_session_stdout.txt";
    const std::string err = std::string(test_paths::ui_artifacts()) + "/intro_session_stderr.txt";
    // Only the session's test program gets the driver preloaded, not the
    // server.
    testing::ChildProcess session({"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24 -nolisten tcp", "env",
                                   "LD_PRELOAD=" + kestrune::testing::mesa_driver_preload(), testing::own_program_path(),
                                   "--gtest_also_run_disabled_tests", "--gtest_filter=DISABLED_IntroSession.*"},
                                  testing::current_environment(), out, err);
    ASSERT_TRUE(session.started());
    const std::optional<int> code = session.wait_for(300s);
    ASSERT_TRUE(code.has_value()) << "the Xvfb session did not end";
    EXPECT_EQ(*code, 0) << read_file_text(out) << read_file_text(err);
    EXPECT_NE(read_file_text(out).find("[  PASSED  ] 3 tests"), std::string::npos) << read_file_text(out);
}

// ---- Inside the Xvfb server ----

class DISABLED_IntroSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window_system_.start().ok());
        clip_ = dir_.path() / "KVintro.mp4";
        ASSERT_TRUE(testing::make_intro_clip(clip_, 2, 320, 180)) << testing::kNoFfmpeg;
    }

    testing::TempDir dir_;
    std::filesystem::path clip_;
    WindowSystem window_system_;
};

TEST_F(DISABLED_IntroSession, TheClipEndsByItselfPacedByItsPictures) {
    const auto start = std::chrono::steady_clock::now();
    const Result<IntroEnding> played = play_intro(clip_.string());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(played.ok()) << played.error();
    EXPECT_EQ(played.value(), IntroEnding::finished);
    // Paced by the pictures' times, not all at once. How much longer it
    // takes is the machine's business (software rendering under sanitizers
    // on a busy machine); only a clip that never ends is a fault.
    EXPECT_GE(took, 1800ms);
    EXPECT_LE(took, 60s);
}

// Sends one key press to the intro window once it shows; false when the
// window never showed.
bool press_key_in_intro(KeySym symbol, const std::stop_token& stop) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Window window = 0;
    for (int i = 0; i < 200 && window == 0 && !stop.stop_requested(); ++i) {
        window = kestrune::testing::find_window(display, kIntroWindowTitle);
        if (window == 0) std::this_thread::sleep_for(10ms);
    }
    if (window != 0) {
        std::this_thread::sleep_for(300ms);
        XKeyEvent key{};
        key.type = KeyPress;
        key.display = display;
        key.window = window;
        key.root = DefaultRootWindow(display);
        key.keycode = XKeysymToKeycode(display, symbol);
        key.same_screen = True;
        XSendEvent(display, window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

TEST_F(DISABLED_IntroSession, AKeyEndsItEarly) {
    std::atomic<bool> sent{false};
    std::jthread viewer([&sent](const std::stop_token& stop) { sent = press_key_in_intro(XK_space, stop); });
    const Result<IntroEnding> played = play_intro(clip_.string());
    viewer.request_stop();
    viewer.join();
    ASSERT_TRUE(sent.load()) << "the intro window was never found";
    ASSERT_TRUE(played.ok()) << played.error();
    // Dismissed, not finished: the key ended it, however slow the machine.
    EXPECT_EQ(played.value(), IntroEnding::dismissed);
}

TEST_F(DISABLED_IntroSession, AnyOtherKeyLeavesItPlaying) {
    std::atomic<bool> sent{false};
    std::jthread viewer([&sent](const std::stop_token& stop) { sent = press_key_in_intro(XK_a, stop); });
    const Result<IntroEnding> played = play_intro(clip_.string());
    viewer.request_stop();
    viewer.join();
    ASSERT_TRUE(sent.load()) << "the intro window was never found";
    ASSERT_TRUE(played.ok()) << played.error();
    EXPECT_EQ(played.value(), IntroEnding::finished);
}

}  // namespace
}  // namespace kestrune::ui
