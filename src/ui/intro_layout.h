#pragma once

#include <optional>
#include <string>

// Where the intro video comes from and how large its window is, as pure
// rules (the intro player applies them).
namespace kestrune::ui {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Share of the source picture's height that is shown: the bottom tenth of
// the clip is cut off.
inline constexpr float kIntroShownHeight = 0.9F;
// Share of the work area the window may take in each direction.
inline constexpr double kIntroMaxWorkShare = 0.85;

// The intro window for a video of the native size on the work area: the
// shown part of the picture (at least 1 pixel high), scaled down to fit 85 %
// of the work area when larger, centred in it. None for a video without a
// picture (either side below 1).
std::optional<ScreenRect> fit_intro_window(int native_width, int native_height, const ScreenRect& work_area);

// Whether a key or mouse button (GLFW's codes) ends the intro: Enter (also
// the keypad's), Escape or Space, and the left or right button. Any other
// key or button does nothing, so a stray modifier or volume key does not
// cut the greeting short.
bool intro_ends_on_key(int glfw_key);
bool intro_ends_on_button(int glfw_button);

// "bin/KVintro.mp4" under the program's folder, else "KVintro.mp4" beside the
// program, whichever is a regular file first; none when neither is (or the
// folder is unknown).
std::optional<std::string> find_intro_video(const std::string& exe_dir);

}  // namespace kestrune::ui
