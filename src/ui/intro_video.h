#pragma once

#include <chrono>
#include <string>

#include "foundation/result.h"

// The intro: the clip beside the program, played once, silently, in a
// borderless window above the others, before the desk opens. Runs on the
// thread that started the window system, after the agreement.
namespace kestrune::ui {

inline constexpr const char* kIntroWindowTitle = "Kestrune Vaxel intro";
// However long the clip, the desk is not kept waiting longer.
inline constexpr std::chrono::seconds kIntroTimeLimit{120};

enum class IntroEnding {
    finished,   // the clip played to its end
    dismissed,  // Enter, Escape, Space or a click
    time_limit,
};

// Plays the clip at `path` until it ends, the viewer dismisses it or
// `limit` passes; a failure for a clip that cannot be decoded (also
// midway) or a window that cannot open.
[[nodiscard]] Result<IntroEnding> play_intro(const std::string& path,
                                             std::chrono::milliseconds limit = kIntroTimeLimit);

// Finds the intro beside the program (find_intro_video) and plays it.
// ErrorCode::not_found when there is no clip, which is no fault: no intro.
[[nodiscard]] Status play_intro_video(const std::string& exe_dir);

}  // namespace kestrune::ui
