/*
 * Checks how keep_damaged_file sets a bad file aside, using real files in a temporary folder. The
 * fake clock stands still at kNow, which makes the dated name of the kept copy predictable. Each
 * test then looks at what is on disk, and two of them also look for the matching line in the
 * process-wide Log.
 */
#include "foundation/storage/damaged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// 2025-01-14 15:31:07 UTC.
constexpr std::int64_t kNow = 1'736'868'667'000;

// Needs the whole text and the error level to match. The texts searched for contain the path of
// the test's own temporary folder, which tells them apart from lines of other tests.
bool logged(const std::string& text) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.level == kLogError && entry.text == text) return true;
    }
    return false;
}

TEST(KeepDamagedFile, MovesItAsideUnderAFreeNameAndLogsWhy) {
    testing::TempDir dir;
    testing::FakeClock clock(kNow);
    const std::string path = dir.str() + "/cash_settle.json";
    std::ofstream(path) << "[{\"dollars\":5";
    const Result<std::string> first = keep_damaged_file(path, "ENGINE", "cut short", clock);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), path + ".bad-2025-01-14T15:31:07Z");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file_text(first.value()), "[{\"dollars\":5");
    EXPECT_TRUE(logged("Kept damaged " + path + " as " + first.value() + ": cut short"));

    // The clock has not moved, so the second copy would get the same dated name as the first. The
    // suffix -2 keeps it from overwriting that copy.
    std::ofstream(path) << "second";
    const Result<std::string> second = keep_damaged_file(path, "ENGINE", "again", clock);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), path + ".bad-2025-01-14T15:31:07Z-2");
    EXPECT_EQ(read_file_text(first.value()), "[{\"dollars\":5") << "the first copy survives";
}

TEST(KeepDamagedFile, LinkingKeepsTheFileInPlaceForAnAtomicReplace) {
    testing::TempDir dir;
    testing::FakeClock clock(kNow);
    const std::string path = dir.str() + "/paper_blotter.jsonl";
    std::ofstream(path) << "{}\n";
    // Linking gives the content a second name and leaves the first one, so path still holds the
    // old text until something replaces it.
    const Result<std::string> kept = keep_damaged_file(path, "PAPER", "orphans", clock, KeepBy::linking);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(read_file_text(path), "{}\n");
    EXPECT_EQ(read_file_text(kept.value()), "{}\n");
}

TEST(KeepDamagedFile, AnythingButARegularFileStaysInPlace) {
    testing::TempDir dir;
    testing::FakeClock clock(kNow);
    const std::string path = dir.str() + "/paper_book.json";
    fs::create_symlink(dir.path() / "target", path);
    const Result<std::string> kept = keep_damaged_file(path, "PAPER", "a link", clock);
    EXPECT_FALSE(kept.ok());
    // The target was never created, so fs::exists would follow the link and say false. is_symlink
    // looks at the link itself.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(logged("Refused " + path + ": not a regular file; left in place (a link)"));
}

}  // namespace
}  // namespace kestrune
