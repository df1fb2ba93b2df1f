#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "ui/intro_video.h"

namespace kestrune::ui {
namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stand-in opener that writes each argument it got on a line of its own.
std::string recording_opener(const testing::TempDir& dir) {
    const std::filesystem::path script = dir.path() / "opener.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir.path() / "opened.txt").string()
                          << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

TEST(IntroVideo, NoClipMeansNoIntroAndNoOpener) {
    testing::TempDir dir;
    const Status played = play_intro_video(dir.str() + "/", recording_opener(dir));
    EXPECT_EQ(played.code(), ErrorCode::not_found);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "opened.txt"));
}

TEST(IntroVideo, TheClipPathReachesTheOpenerAsOneArgumentUnread) {
    testing::TempDir dir;
    // A folder name a shell would split, expand and run.
    const std::filesystem::path program_dir = dir.path() / "a b; touch pwned $(id) '\"";
    std::filesystem::create_directories(program_dir);
    std::ofstream(program_dir / "KVintro.mp4") << "not really a video";
    const std::string exe_dir = program_dir.string() + "/";

    ASSERT_TRUE(play_intro_video(exe_dir, recording_opener(dir)).ok());
    EXPECT_EQ(read_all(dir.path() / "opened.txt"), exe_dir + "KVintro.mp4\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(program_dir / "pwned"));
}

TEST(IntroVideo, AMissingOrFailingOpenerIsAFailureNotACrash) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "KVintro.mp4") << "x";
    const std::string exe_dir = dir.str() + "/";
    EXPECT_FALSE(play_intro_video(exe_dir, (dir.path() / "no-such-opener").string()).ok());
    EXPECT_FALSE(play_intro_video(exe_dir, "false").ok());
    EXPECT_TRUE(play_intro_video(exe_dir, "true").ok());
}

}  // namespace
}  // namespace kestrune::ui
