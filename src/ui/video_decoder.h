#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

// Reads the pictures of a video file one by one, as RGBA pixels with the
// time each is due, for a player to show. No window or GL here. One thread
// at a time.
namespace kestrune::ui {

struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // rows top first, width * 4 bytes each
    double seconds = 0;              // when the picture is due, from the clip's start
};

class VideoDecoder {
public:
    // The first video stream of the file at `path`, ready to decode; a
    // failure for a missing, unreadable or picture-less file.
    [[nodiscard]] static Result<std::unique_ptr<VideoDecoder>> open(const std::string& path);

    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    int width() const;
    int height() const;

    // The next picture; none once the clip has ended; a failure when the
    // file stops making sense (truncated or damaged), after which nothing
    // more is read.
    [[nodiscard]] Result<std::optional<VideoFrame>> next_frame();

private:
    struct Handles;
    explicit VideoDecoder(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

}  // namespace kestrune::ui
