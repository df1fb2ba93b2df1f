/*
 * Checks how WindowSettingsFile carries ImGui's window settings to and from disk. Each round needs
 * a live HeadlessImGui before load, then a drawn window, then save; the results are read from the
 * file itself or from ImGui's settings in memory. One test makes the round trip across two ImGui
 * contexts, the other puts links, a fifo, a folder and damaged or oversized files at the path.
 */
#include "support/file_text.h"
#include "ui/window_settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "headless_frame.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

std::string read_text(const std::string& path) {
    return kestrune::testing::file_text(path);
}

// A window the frame moves, so ImGui has a setting to keep.
void frame_with_window(testing::HeadlessImGui& imgui, float x) {
    imgui.frame([x] {
        // ImGuiCond_Always overrides a position that load brought in, so x is what gets saved.
        ImGui::SetNextWindowPos(ImVec2(x, 40), ImGuiCond_Always);
        ImGui::Begin("Kept");
        ImGui::End();
    });
}

TEST(WindowSettingsFile, SettingsGoThroughTheDesksOwnFileAndComeBack) {
    testing::TempDir dir;
    const std::string path = dir.str() + "/imgui.ini";
    {
        // This context ends with the block, so the position found in the second one can only have
        // come from the file.
        testing::HeadlessImGui imgui;
        ui::WindowSettingsFile file(path);
        ASSERT_TRUE(file.load().ok()) << "a missing file is no settings";
        frame_with_window(imgui, 123);
        ASSERT_TRUE(file.save().ok());
    }
    EXPECT_NE(read_text(path).find("[Window][Kept]"), std::string::npos);
    EXPECT_NE(read_text(path).find("Pos=123,40"), std::string::npos);
    testing::HeadlessImGui imgui;
    ui::WindowSettingsFile file(path);
    ASSERT_TRUE(file.load().ok());
    EXPECT_NE(std::string(ImGui::SaveIniSettingsToMemory()).find("Pos=123,40"), std::string::npos);
    // A finished save must leave no .tmp file in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// Each hostile form in the file's place: nothing is read through it,
// nothing written through it, and nothing waits on it.
TEST(WindowSettingsFile, AnythingButARegularFileInItsPlaceIsLeftAlone) {
    for (const std::string kind :
         {"link", "dangling link", "fifo", "folder", "noise", "truncated", "huge", "100 MB"}) {
        SCOPED_TRACE(kind);
        testing::TempDir dir;
        const std::string path = dir.str() + "/imgui.ini";
        const std::string outside = dir.str() + "/outside.txt";
        // Only this file names the window Elsewhere, so finding that name in ImGui's settings
        // would mean load had followed the link.
        std::ofstream(outside) << "[Window][Elsewhere]\nPos=7,7\n";
        if (kind == "link") {
            ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        }
        if (kind == "dangling link") {
            ASSERT_EQ(::symlink((dir.str() + "/none").c_str(), path.c_str()), 0);
        }
        if (kind == "fifo") {
            // A plain blocking open of a fifo waits for the other end, which nobody opens here, so
            // a load or save that did that would hang the test.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (kind == "folder") {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        }
        if (kind == "noise") std::ofstream(path, std::ios::binary) << std::string("\0\xff[[[]\n=\x01", 10);
        if (kind == "truncated") std::ofstream(path, std::ios::binary) << "[Window][Kept]\nPos=1";
        if (kind == "huge") {
            std::ofstream out(path, std::ios::binary);
            // One byte over the limit, the smallest size that must be refused.
            out << std::string(ui::WindowSettingsFile::kMaxBytes + 1, 'x');
        }
        if (kind == "100 MB") {
            std::ofstream(path, std::ios::binary) << "[Window][Kept]\n";
            // Grows the file to 104,857,600 bytes, with zeros after the valid header.
            std::filesystem::resize_file(path, 100u << 20);
        }
        testing::HeadlessImGui imgui;
        ui::WindowSettingsFile file(path);
        const Status loaded = file.load();
        // Bad content is no error: noise and a cut-off line must still load with an ok status.
        const bool regular = kind == "noise" || kind == "truncated";
        EXPECT_EQ(loaded.ok(), regular) << loaded.message();
        EXPECT_EQ(std::string(ImGui::SaveIniSettingsToMemory()).find("Elsewhere"), std::string::npos);
        frame_with_window(imgui, 50);
        const Status saved = file.save();
        // Oversized files fail to load, yet save must succeed over them. For the links, the fifo
        // and the folder both calls must fail.
        const bool oversized = kind == "huge" || kind == "100 MB";
        EXPECT_EQ(saved.ok(), regular || oversized) << saved.message();
        EXPECT_EQ(read_text(outside), "[Window][Elsewhere]\nPos=7,7\n") << "nothing written through a link";
    }
}

}  // namespace
}  // namespace kestrune
