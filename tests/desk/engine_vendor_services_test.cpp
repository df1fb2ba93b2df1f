#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "desk/engine.h"
#include "foundation/storage/data_folder.h"
#include "signals/calibration/pwin_files.h"

namespace kestrune {
namespace {

using nlohmann::json;
using testing::DeskFolder;

json calibration(const std::string& generated_utc) {
    return json{{"generated_utc", generated_utc}, {"buckets", {{"day_long|BEAR_VOLATILE", {{"n", 30}, {"wins", 11}}}}}};
}

// The hook runs in place of the origin download, on the refreshing thread,
// in the desk's own folder, and what it stages is promoted by the same
// refresh.
TEST(EngineVendorServices, TheCalibrationHookStagesInTheDesksFolder) {
    DeskFolder folder;
    const auto engine = folder.make_engine();
    std::atomic<int> calls{0};
    std::string seen_folder;
    std::thread::id seen_thread;
    engine->market().set_calibration_fetch_hook([&] {
        ++calls;
        seen_folder = data_folder_tag();
        seen_thread = std::this_thread::get_id();
        EXPECT_TRUE(pwin_stage(calibration("2026-12-15T07:00:00Z").dump()));
    });
    engine->market().refresh_calibration();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen_folder, folder.data());
    EXPECT_EQ(seen_thread, std::this_thread::get_id());
    EXPECT_EQ(DeskFolder::read_json(folder.data() + "p_win_calibration.json")["generated_utc"],
              "2026-12-15T07:00:00Z");
    EXPECT_FALSE(std::filesystem::exists(folder.data() + "p_win_calibration.json.pending"));
    // The thread's own folder is back once the refresh ends.
    EXPECT_NE(data_folder_tag(), folder.data());
}

TEST(EngineVendorServices, TheProgramFolderIsTheOneItWasGiven) {
    DeskFolder folder;
    const auto engine = folder.make_engine();
    EXPECT_EQ(engine->program_root(), folder.program());
}

}  // namespace
}  // namespace kestrune
