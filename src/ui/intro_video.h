#pragma once

#include <string>
#include <vector>

#include "foundation/result.h"

// The intro video. This build has no video decoder of its own, so the clip
// is handed to the desktop's opener, which plays it beside the starting
// desk; the desk never waits on the player.
namespace kestrune::ui {

inline constexpr const char* kDesktopOpener = "xdg-open";

// The opener's argument vector for the clip: the path is one argument as it
// stands, never read by a shell.
std::vector<std::string> intro_opener_arguments(const std::string& opener, const std::string& video_path);

// Finds the intro beside the program (find_intro_video) and starts the
// opener on it, waiting at most a moment for the opener to hand it on.
// ErrorCode::not_found when there is no clip, which is no fault: no intro.
[[nodiscard]] Status play_intro_video(const std::string& exe_dir, const std::string& opener = kDesktopOpener);

}  // namespace kestrune::ui
