/*
 * Checks VideoDecoder against a generated clip, copies of that clip cut short, and files that hold
 * no video. Each test works in its own temporary folder, and those that need a real clip skip when
 * make_intro_clip cannot make one. A decoder is used only after its open result is checked;
 * read_all then drains it and keeps a failure apart from a normal end.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/intro_clip.h"
#include "ui/video_decoder.h"

namespace kestrune::ui {
namespace {

// Reads every picture; the number read, and whether the read ended in a
// failure rather than the clip's end.
struct ReadAll {
    int frames = 0;
    bool failed = false;
    // Starts below zero so that a first picture at 0.0 does not count as out of order.
    double last_seconds = -1;
    bool in_order = true;
};

ReadAll read_all(VideoDecoder& decoder) {
    ReadAll result;
    // The bound keeps a decoder that never ends from hanging the test.
    for (int guard = 0; guard < 10'000; ++guard) {
        Result<std::optional<VideoFrame>> next = decoder.next_frame();
        if (!next.ok()) {
            result.failed = true;
            break;
        }
        // A good result holding no picture is the clip's end, so `failed` stays false.
        if (!next.value()) break;
        const VideoFrame& frame = *next.value();
        // Four bytes a pixel with no row padding: 320 x 180 must give 230,400 bytes.
        EXPECT_EQ(frame.rgba.size(), static_cast<std::size_t>(frame.width) * frame.height * 4);
        if (frame.seconds < result.last_seconds) result.in_order = false;
        result.last_seconds = frame.seconds;
        ++result.frames;
    }
    // After the end or a failure nothing more comes, and asking is safe.
    const Result<std::optional<VideoFrame>> after = decoder.next_frame();
    EXPECT_TRUE(after.ok() && !after.value());
    return result;
}

TEST(VideoDecoder, ReadsEveryPictureOfAClipWithItsTime) {
    testing::TempDir dir;
    const std::filesystem::path clip = dir.path() / "clip.mp4";
    if (!testing::make_intro_clip(clip, 2, 320, 180)) GTEST_SKIP() << testing::kNoFfmpeg;
    Result<std::unique_ptr<VideoDecoder>> opened = VideoDecoder::open(clip.string());
    ASSERT_TRUE(opened.ok()) << opened.error();
    VideoDecoder& decoder = *opened.value();
    EXPECT_EQ(decoder.width(), 320);
    EXPECT_EQ(decoder.height(), 180);

    Result<std::optional<VideoFrame>> first = decoder.next_frame();
    ASSERT_TRUE(first.ok() && first.value());
    EXPECT_EQ(first.value()->width, 320);
    EXPECT_EQ(first.value()->height, 180);
    EXPECT_NEAR(first.value()->seconds, 0.0, 0.001);
    // The test pattern is not one flat colour.
    const std::vector<std::uint8_t>& pixels = first.value()->rgba;
    bool varied = false;
    // Compares the first byte of each later pixel with that of pixel 0 and stops at the first
    // difference.
    for (std::size_t i = 4; i < pixels.size() && !varied; i += 4) varied = pixels[i] != pixels[0];
    EXPECT_TRUE(varied);

    const ReadAll rest = read_all(decoder);
    EXPECT_FALSE(rest.failed);
    EXPECT_EQ(rest.frames + 1, 50);  // 2 s at 25 a second
    EXPECT_TRUE(rest.in_order);
    // Times count from zero, so the 50th picture is at 49 / 25 = 1.96 s.
    EXPECT_NEAR(rest.last_seconds, 1.96, 0.001);
}

TEST(VideoDecoder, ATruncatedClipEndsEarlyOrFailsWithoutACrash) {
    testing::TempDir dir;
    const std::filesystem::path clip = dir.path() / "clip.mp4";
    if (!testing::make_intro_clip(clip, 2)) GTEST_SKIP() << testing::kNoFfmpeg;
    const auto size = std::filesystem::file_size(clip);
    for (const double share : {0.05, 0.3, 0.6, 0.95}) {
        // The share in the name keeps the copies apart; copy_file fails if its target already
        // exists.
        const std::filesystem::path cut = dir.path() / ("cut" + std::to_string(share) + ".mp4");
        std::filesystem::copy_file(clip, cut);
        std::filesystem::resize_file(cut, static_cast<std::uintmax_t>(static_cast<double>(size) * share));
        Result<std::unique_ptr<VideoDecoder>> opened = VideoDecoder::open(cut.string());
        if (!opened.ok()) continue;  // refused whole: fine
        const ReadAll read = read_all(*opened.value());
        // Either ending is accepted, but a cut clip must not yield the full 50 pictures.
        EXPECT_LT(read.frames, 50) << share;
    }
}

TEST(VideoDecoder, AFileThatIsNoVideoIsRefused) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string noise;
    for (int i = 0; i < 64 * 1024; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
    // The last case gives its length, 12, because its leading NULs would otherwise make an empty
    // string. Its literal is split so that the `f` of `ftyp` is not read as another hex digit of
    // \x18.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"text", "this is not a video\n"},
        {"noise", noise},
        {"an mp4 box head and nothing else", std::string("\0\0\0\x18" "ftypisom", 12)},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = dir.path() / "bad.mp4";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the decoder opens the path.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        Result<std::unique_ptr<VideoDecoder>> opened = VideoDecoder::open(path.string());
        if (opened.ok()) {
            // A reader may accept the head; the pictures then fail or end.
            const ReadAll read = read_all(*opened.value());
            EXPECT_EQ(read.frames, 0) << c.name;
        }
    }
    EXPECT_FALSE(VideoDecoder::open((dir.path() / "missing.mp4").string()).ok());
    EXPECT_FALSE(VideoDecoder::open(dir.str()).ok()) << "a folder";
}

}  // namespace
}  // namespace kestrune::ui
