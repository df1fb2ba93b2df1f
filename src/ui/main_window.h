#pragma once

#include <memory>
#include <string>

#include "foundation/result.h"
#include "ui/close_guard.h"
#include "ui/window_settings_file.h"

struct GLFWwindow;

namespace kestrune::ui {

// The one main window: GLFW, its OpenGL 3.3 core context with vertical sync,
// the close guard and icon, and Dear ImGui with the desk's style, font and
// the GLFW and OpenGL3 backends. Destroying it releases all of that in
// reverse order and terminates GLFW.
//
// Interface thread only: the thread that opened it calls every member.
class MainWindow {
public:
    static constexpr int kWidth = 1600;
    static constexpr int kHeight = 900;

    // Opens the window; the error says why it cannot (no display, no
    // OpenGL 3.3). `guard` must outlive the window. The window settings are
    // loaded from and saved to `ini_path` (WindowSettingsFile).
    [[nodiscard]] static Result<std::unique_ptr<MainWindow>> open(CloseGuard& guard, std::string ini_path);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    bool should_close() const;
    // Polls window events without waiting; the close callback runs inside.
    void poll_events();
    // Starts the backends' and ImGui's frame.
    void begin_frame();
    // Renders the frame, clears to the desk's background and swaps.
    void end_frame();
    void mark_to_close();

    GLFWwindow* handle() const { return window_; }

private:
    MainWindow() = default;

    GLFWwindow* window_ = nullptr;
    std::unique_ptr<WindowSettingsFile> settings_;
    bool imgui_ready_ = false;
};

// The window's size on a work area of that size: 1600 x 900, made smaller
// where the screen is smaller so that no part of the desk opens off screen
// (an unknown work area, 0 or less, keeps the full size).
struct WindowSize {
    int width = MainWindow::kWidth;
    int height = MainWindow::kHeight;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
WindowSize main_window_size(int work_width, int work_height);

// The window's title: "Kestrune Vaxel " and the version, then " - " and the
// user name when there is one.
std::string main_window_title(const std::string& user_name);

}  // namespace kestrune::ui
