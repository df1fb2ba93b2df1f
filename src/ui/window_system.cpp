/*
 * Brings GLFW up and down, sends its errors to the log and turns a failed start into a Status that
 * carries the reason.
 */
#include "ui/window_system.h"

#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "foundation/log.h"

namespace kestrune::ui {
namespace {

void log_window_system_error(int /*code*/, const char* text) {
    log_error("GLFW", text != nullptr ? text : "error");
}

}  // namespace

WindowSystem::~WindowSystem() {
    // A no-op when the main window has already ended GLFW.
    glfwTerminate();
}

Status WindowSystem::start() {
    // GLFW allows this before glfwInit, so errors raised during the start itself are logged too.
    glfwSetErrorCallback(log_window_system_error);
    if (glfwInit() == GLFW_TRUE) return Status{};
    std::string message = "The window system could not start";
    const char* text = nullptr;
    glfwGetError(&text);
    if (text != nullptr) {
        message += ": ";
        message += text;
    }
    return Status::failure(message, ErrorCode::failed);
}

}  // namespace kestrune::ui
