/*
 * Opens a GLFW window with an OpenGL context, sets up Dear ImGui on it and draws one frame at a
 * time. open() works in steps and records how far it got in window_ and imgui_ready_, so the
 * destructor undoes only what was reached. Within a frame, begin_frame() comes before any drawing
 * and end_frame() after it. A close request goes through the CloseGuard held as the window's user
 * pointer, which can refuse it before should_close() sees it.
 */
#include "ui/main_window.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "foundation/log.h"
#include "ui/app_version.h"
#include "ui/desk_style.h"
#include "ui/palette.h"
#include "ui/program_icon.h"

namespace kestrune::ui {
namespace {

void on_glfw_error(int /*code*/, const char* text) { log_error("GLFW", text != nullptr ? text : "error"); }

// GLFW has already set the close flag when it calls this, so a refusal has to clear it again.
// Without a guard the close stands.
void on_window_close(GLFWwindow* window) {
    auto* guard = static_cast<CloseGuard*>(glfwGetWindowUserPointer(window));
    if (guard != nullptr && !allow_close(*guard)) glfwSetWindowShouldClose(window, GLFW_FALSE);
}

// GLFW's text for its last error, or a plain fallback.
std::string last_glfw_error(const char* fallback) {
    const char* text = nullptr;
    // Reading the error also clears it, and text stays null when none is pending, so the fallback
    // then stands alone.
    glfwGetError(&text);
    std::string message = fallback;
    if (text != nullptr) {
        message += ": ";
        message += text;
    }
    return message;
}

void set_window_icon(GLFWwindow* window) {
    constexpr int kBig = 256;
    constexpr int kSmall = 32;
    std::vector<std::uint8_t> big = program_icon_pixels(kBig);
    std::vector<std::uint8_t> small = program_icon_pixels(kSmall);
    const GLFWimage images[2] = {{kBig, kBig, big.data()}, {kSmall, kSmall, small.data()}};
    // GLFW copies the pixels during this call, so both vectors may go out of scope afterwards.
    glfwSetWindowIcon(window, 2, images);
}

}  // namespace

WindowSize main_window_size(int work_width, int work_height) {
    WindowSize size;
    // Each side is capped on its own: a 1920 x 800 work area gives 1600 x 800.
    if (work_width > 0) size.width = std::min(size.width, work_width);
    if (work_height > 0) size.height = std::min(size.height, work_height);
    return size;
}

std::string main_window_title(const std::string& user_name) {
    std::string title = "Kestrune Vaxel ";
    title += kAppVersion;
    if (!user_name.empty()) {
        title += " - ";
        title += user_name;
    }
    return title;
}

Result<std::unique_ptr<MainWindow>> MainWindow::open(CloseGuard& guard, std::string ini_path) {
    using Opened = Result<std::unique_ptr<MainWindow>>;
    // GLFW allows this before glfwInit, so errors raised during the start are logged too.
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() != GLFW_TRUE) return Opened::failure(last_glfw_error("The window system could not start"));
    // Created only once GLFW has started, because from here each early return runs the destructor,
    // which terminates GLFW.
    std::unique_ptr<MainWindow> opened(new MainWindow());
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    int work_x = 0;
    int work_y = 0;
    int work_width = 0;
    int work_height = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor(); monitor != nullptr) {
        glfwGetMonitorWorkarea(monitor, &work_x, &work_y, &work_width, &work_height);
    }
    const WindowSize size = main_window_size(work_width, work_height);
    opened->window_ = glfwCreateWindow(size.width, size.height, main_window_title("").c_str(), nullptr, nullptr);
    if (opened->window_ == nullptr) {
        // The destructor terminates GLFW.
        return Opened::failure(last_glfw_error("The main window could not be created"));
    }
    GLFWwindow* window = opened->window_;
    // The context must be current before the swap interval is set and before the OpenGL backend
    // starts below.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    // The flags are reset before the callback is installed, so no earlier value can decide this
    // window's first close.
    guard.force_close.store(false);
    guard.armed_mirror.store(false);
    guard.close_requested.store(false);
    glfwSetWindowUserPointer(window, &guard);
    glfwSetWindowCloseCallback(window, on_window_close);
    set_window_icon(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    opened->imgui_ready_ = true;
    ImGuiIO& io = ImGui::GetIO();
    // ImGui never opens the file itself: it would follow a link or wait on a
    // FIFO in its place.
    io.IniFilename = nullptr;
    opened->settings_ = std::make_unique<WindowSettingsFile>(std::move(ini_path));
    // A failed load does not stop the window from opening.
    static_cast<void>(opened->settings_->load());
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    apply_desk_style();
    if (!load_desk_font(io)) log_info("GLFW", "DejaVu Sans is missing; the built-in font is used");
    // With true the backend installs its own input callbacks; the window close callback is not one
    // of them.
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    return Opened::success(std::move(opened));
}

MainWindow::~MainWindow() {
    if (imgui_ready_) {
        // Saved first, while the ImGui context still exists; a destructor has no way to report a
        // failure.
        if (settings_) static_cast<void>(settings_->save());
        // The OpenGL backend frees its objects here, so the window that owns the context must
        // still exist. Both backends go before the ImGui context they are attached to.
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    if (window_ != nullptr) glfwDestroyWindow(window_);
    glfwTerminate();
}

bool MainWindow::should_close() const { return glfwWindowShouldClose(window_) != 0; }

void MainWindow::poll_events() { glfwPollEvents(); }

void MainWindow::begin_frame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void MainWindow::end_frame() {
    ImGui::Render();
    int width = 0;
    int height = 0;
    // The viewport needs pixels, which can differ from the window size on a scaled display.
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(palette::kBackground.r, palette::kBackground.g, palette::kBackground.b, palette::kBackground.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
    settings_->save_when_wanted();
}

void MainWindow::mark_to_close() { glfwSetWindowShouldClose(window_, GLFW_TRUE); }

}  // namespace kestrune::ui
