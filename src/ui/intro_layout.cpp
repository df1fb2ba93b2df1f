/*
 * Decides which inputs end the intro, where its window goes and which file it plays. Nothing here
 * opens a window or a video; the only outside access is the file check in find_intro_video.
 */
#include "ui/intro_layout.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace kestrune::ui {

bool intro_ends_on_key(int glfw_key) {
    return glfw_key == GLFW_KEY_ENTER || glfw_key == GLFW_KEY_KP_ENTER || glfw_key == GLFW_KEY_ESCAPE ||
           glfw_key == GLFW_KEY_SPACE;
}

bool intro_ends_on_button(int glfw_button) {
    return glfw_button == GLFW_MOUSE_BUTTON_LEFT || glfw_button == GLFW_MOUSE_BUTTON_RIGHT;
}

std::optional<ScreenRect> fit_intro_window(int native_width, int native_height, const ScreenRect& work_area) {
    if (native_width < 1 || native_height < 1) return std::nullopt;
    // The share is single precision and the product double: 1080 rows give
    // 971, not 972.
    const int shown_height =
        std::max(1, static_cast<int>(native_height * static_cast<double>(kIntroShownHeight)));
    const int max_width = static_cast<int>(work_area.width * kIntroMaxWorkShare);
    const int max_height = static_cast<int>(work_area.height * kIntroMaxWorkShare);

    int width = native_width;
    int height = shown_height;
    // One scale for both sides keeps the shape. A 1920 by 1080 video on a work area of the same
    // size shows 971 rows, may take 1632 by 918, and is scaled by 0.85 to 1632 by 825, placed at
    // 144, 127.
    if (width > max_width || height > max_height) {
        const double scale = std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
        width = std::max(1, static_cast<int>(width * scale));
        height = std::max(1, static_cast<int>(height * scale));
    }
    return ScreenRect{work_area.x + (work_area.width - width) / 2, work_area.y + (work_area.height - height) / 2,
                      width, height};
}

std::optional<std::string> find_intro_video(const std::string& exe_dir) {
    if (exe_dir.empty()) return std::nullopt;
    for (const char* name : {"bin/KVintro.mp4", "KVintro.mp4"}) {
        std::string path = exe_dir;
        if (path.back() != '/') path += '/';
        path += name;
        std::error_code error;
        // With the error code a failed lookup does not throw; it counts as no file and the next
        // name is tried.
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

}  // namespace kestrune::ui
