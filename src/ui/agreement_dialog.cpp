/*
 * Shows the agreement in a window of its own and turns the user's choice into an answer, skipping
 * the window when acceptance is already on file. The window is created hidden, given its OpenGL
 * context, fonts and ImGui backends, and shown only once it is ready. A loop then draws frames
 * until the form's outcome leaves open, and an acceptance is written to disk afterwards. One
 * owning object releases everything on return.
 */
#include "ui/agreement_dialog.h"

#include <cstdint>
#include <fstream>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "foundation/log.h"
#include "ui/agreement_acceptance.h"
#include "ui/agreement_view.h"
#include "ui/desk_style.h"
#include "ui/program_icon.h"

namespace kestrune::ui {
namespace {

constexpr const char* kAgreementHeadingFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr float kAgreementHeadingPixels = 18.0F;
// Long enough to idle, short enough that a click feels immediate.
constexpr double kAgreementIdleSeconds = 0.05;

// The dialog's window and its ImGui context, released in reverse order on
// every path.
class AgreementWindow {
public:
    // Takes ownership: the destructor destroys the window, so the caller must not.
    explicit AgreementWindow(GLFWwindow* window) : window_(window) {}
    ~AgreementWindow() {
        // The backends go first, because their shutdown still needs the ImGui context, the window
        // and its OpenGL context.
        if (backends_ready_) {
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
        }
        if (context_ != nullptr) ImGui::DestroyContext(context_);
        glfwDestroyWindow(window_);
    }
    // A copy would destroy the same window and context twice.
    AgreementWindow(const AgreementWindow&) = delete;
    AgreementWindow& operator=(const AgreementWindow&) = delete;

    // The heading font, or null when only the body font loaded.
    ImFont* start_imgui() {
        context_ = ImGui::CreateContext();
        // CreateContext does not switch away from a context that is already current, so the new
        // one is selected explicitly.
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        // Stops ImGui from reading or writing a layout file for this window.
        io.IniFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
        apply_desk_style();
        if (!load_desk_font(io)) log_info("GLFW", "DejaVu Sans is missing; the built-in font is used");
        ImFont* heading = nullptr;
        // The file is probed first because ImGui can assert on a font it cannot open. Fonts are
        // added before the first frame, when the atlas is built.
        if (std::ifstream(kAgreementHeadingFontPath, std::ios::binary).good()) {
            heading = io.Fonts->AddFontFromFileTTF(kAgreementHeadingFontPath, kAgreementHeadingPixels, nullptr,
                                                   desk_glyph_ranges());
        }
        // Passing true installs the backend's GLFW input callbacks. The OpenGL start-up below
        // needs this window's context to be current already.
        ImGui_ImplGlfw_InitForOpenGL(window_, true);
        ImGui_ImplOpenGL3_Init("#version 330");
        backends_ready_ = true;
        return heading;
    }

    void frame(AgreementForm& form, ImFont* heading) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        draw_agreement(form, heading);
        ImGui::Render();
        int width = 0;
        int height = 0;
        // The viewport is in framebuffer pixels, which can differ from window units on a scaled
        // display.
        glfwGetFramebufferSize(window_, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window_);
    }

private:
    GLFWwindow* window_;
    ImGuiContext* context_ = nullptr;
    bool backends_ready_ = false;
};

// Centres on the primary monitor's work area: 1920 x 1080 at the origin puts the 748 x 680 window
// at (586, 200). With no monitor or an empty area, the position stays as the system chose it.
void centre_in_work_area(GLFWwindow* window) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    glfwGetMonitorWorkarea(monitor, &x, &y, &width, &height);
    if (width > 0 && height > 0) {
        glfwSetWindowPos(window, x + (width - kAgreementWidth) / 2, y + (height - kAgreementHeight) / 2);
    }
}

void set_agreement_icon(GLFWwindow* window) {
    constexpr int kIconSize = 64;
    std::vector<std::uint8_t> pixels = program_icon_pixels(kIconSize);
    const GLFWimage image{kIconSize, kIconSize, pixels.data()};
    // GLFW copies the image before returning, so the pixel buffer may end with this function.
    glfwSetWindowIcon(window, 1, &image);
}

}  // namespace

Result<AgreementAnswer> run_agreement_dialog(const std::string& acceptance_path) {
    using Answer = Result<AgreementAnswer>;
    if (agreement_already_accepted(acceptance_path)) return Answer::success(AgreementAnswer::accepted);

    // Hints persist between window creations: this clears earlier ones, and the second reset keeps
    // these from reaching later windows.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* created = glfwCreateWindow(kAgreementWidth, kAgreementHeight, kAgreementTitle, nullptr, nullptr);
    glfwDefaultWindowHints();
    if (created == nullptr) {
        std::string message = "The agreement window could not be created";
        const char* text = nullptr;
        glfwGetError(&text);
        if (text != nullptr) {
            message += ": ";
            message += text;
        }
        return Answer::failure(message);
    }
    // From here each return path releases the window through this object.
    AgreementWindow window(created);
    centre_in_work_area(created);
    set_agreement_icon(created);
    glfwMakeContextCurrent(created);
    // The swap interval applies to the current context, so this must follow
    // glfwMakeContextCurrent.
    glfwSwapInterval(1);
    ImFont* heading = window.start_imgui();
    glfwShowWindow(created);

    AgreementForm form;
    while (form.outcome == AgreementOutcome::open) {
        // Returns on input or after 0.05 s, so an idle dialog redraws about 20 times a second.
        glfwWaitEventsTimeout(kAgreementIdleSeconds);
        // The close box counts as declining.
        if (glfwWindowShouldClose(created) != 0) {
            form.decline();
            break;
        }
        window.frame(form, heading);
    }
    // The loop leaves the outcome accepted or declined, never open.
    if (form.outcome != AgreementOutcome::accepted) return Answer::success(AgreementAnswer::declined);

    const Status recorded = record_agreement_acceptance(acceptance_path);
    if (!recorded.ok()) log_error("EULA", "Could not remember the acceptance: " + recorded.message());
    return Answer::success(AgreementAnswer::accepted);
}

}  // namespace kestrune::ui
