/*
 * Moves settings text between ImGui's memory and a file on disk; save_when_wanted() goes through
 * save(), whose write result passes through health_.
 */
#include "ui/window_settings_file.h"

#include <string_view>
#include <utility>

#include <imgui.h>

#include "foundation/log.h"
#include "foundation/storage/file_io.h"

namespace kestrune::ui {

WindowSettingsFile::WindowSettingsFile(std::string path) : path_(std::move(path)) {}

Status WindowSettingsFile::load() {
    Result<std::string> text = read_whole_file(path_, kMaxBytes, LinkRule::refuse);
    if (!text.ok()) {
        // With no file yet, ImGui keeps the settings it has and the caller sees success.
        if (text.code() == ErrorCode::not_found) return Status::success();
        log_error("GLFW", "Window settings not loaded from imgui.ini: " + text.error());
        return Status::failure(text.error(), text.code());
    }
    ImGui::LoadIniSettingsFromMemory(text->data(), text->size());
    return Status::success();
}

void WindowSettingsFile::save_when_wanted() {
    ImGuiIO& io = ImGui::GetIO();
    if (!io.WantSaveIniSettings) return;
    // ImGui raises this flag but leaves clearing it to the application; left set, every later call
    // would write the file again.
    io.WantSaveIniSettings = false;
    static_cast<void>(save());
}

Status WindowSettingsFile::save() {
    std::size_t size = 0;
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    return health_.note(write_file_atomic(path_, std::string_view(text != nullptr ? text : "", size)));
}

}  // namespace kestrune::ui
