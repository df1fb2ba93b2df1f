#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.h"

namespace kestrune::testing {

// Makes a silent test-pattern clip of `seconds` at `width` x `height`, 25
// pictures a second, with the `ffmpeg` program. False when the program is
// missing or fails; the caller skips with a clear message.
inline bool make_intro_clip(const std::filesystem::path& clip, int seconds, int width = 320, int height = 180) {
    if (!on_path("ffmpeg")) return false;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string log = clip.string() + ".log";
    ChildProcess ffmpeg({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-an", "-c:v",
                         "mpeg4", "-pix_fmt", "yuv420p",
                         // The index first: a cut copy still opens, and fails in the pictures.
                         "-movflags", "+faststart", clip.string()},
                        current_environment(), log, log);
    if (!ffmpeg.started()) return false;
    const std::optional<int> code = ffmpeg.wait_for(std::chrono::seconds(60));
    return code == 0 && std::filesystem::file_size(clip) > 0;
}

inline constexpr const char* kNoFfmpeg = "the ffmpeg program is missing (package ffmpeg): no test clip";

}  // namespace kestrune::testing
