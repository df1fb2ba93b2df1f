// Odd things in the journal's places and a full disk: the state store and
// the equity files refuse them, write nothing through them, and say so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "journal/equity_history.h"
#include "journal/state_store.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT = 1'736'868'667'000;

// Looks through the whole snapshot of the shared log for an error entry with the given part
// anywhere in its text.
bool logged_error(const std::string& part) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.level == kLogError && entry.text.find(part) != std::string::npos) return true;
    }
    return false;
}

// lstat reads the entry itself and does not follow a link. A path that cannot be read gives 0,
// which matches none of the modes expected here.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

enum class Odd { link, dangling_link, fifo, folder };

// Puts the odd thing at path. The target matters for the two link kinds alone; the others ignore
// it.
void put(const fs::path& path, Odd odd, const fs::path& target) {
    switch (odd) {
        case Odd::link:
            // The target gets known text and a mode wider than private, so that a write or a chmod
            // going through the link would show.
            std::ofstream(target) << "untouched";
            fs::permissions(target, fs::perms(0644));
            fs::create_symlink(target, path);
            return;
        // The target is left missing on purpose: an open that creates files would make it through
        // the link.
        case Odd::dangling_link: fs::create_symlink(target, path); return;
        // A plain open of a FIFO for writing waits until a reader comes, so code that did not
        // check first would hang here.
        case Odd::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); return;
        case Odd::folder: fs::create_directory(path); return;
    }
}

class JournalOddFiles : public ::testing::TestWithParam<Odd> {
protected:
    testing::TempDir dir_;
    // Built from dir_, which must therefore be declared before it.
    fs::path target_ = dir_.path() / "target.txt";
};

TEST_P(JournalOddFiles, TheStateStoreRefusesItAndChangesNothingThroughIt) {
    const fs::path path = dir_.path() / "kestrune_state.db";
    put(path, GetParam(), target_);
    StateStore store;
    const Status opened = store.open(path.string());
    EXPECT_FALSE(opened.ok());
    EXPECT_TRUE(logged_error("State store: "));
    if (GetParam() == Odd::link) {
        EXPECT_EQ(mode_of(target_), 0644u) << "the link's target keeps its mode";
        EXPECT_EQ(read_file_text(target_.string()), "untouched");
    }
    if (GetParam() == Odd::dangling_link) {
        EXPECT_FALSE(fs::exists(target_));
    }
    // A store that failed to open goes on refusing saves, and the caller gets a failed status.
    EXPECT_FALSE(store.save_symbol(SymbolState{}).ok());
}

TEST_P(JournalOddFiles, TheEquityHistoryRefusesItAndSaysSo) {
    const fs::path live = dir_.path() / "equity_live.jsonl";
    put(live, GetParam(), target_);
    EquityHistory history;
    history.open((dir_.path() / "equity_paper.jsonl").string(), live.string());
    // The refusal is read from the append, since the status of open is not looked at here. The
    // true flag sends the point to the live file.
    EXPECT_FALSE(history.append_point(true, kT, 25000, 0).ok());
    EXPECT_FALSE(history.write_problem().empty());
    if (GetParam() == Odd::link) {
        EXPECT_EQ(read_file_text(target_.string()), "untouched");
    }
    if (GetParam() == Odd::dangling_link) {
        EXPECT_FALSE(fs::exists(target_));
    }
    EXPECT_EQ(history.live_series().size(), 1u) << "the point stays in memory";
}

// Both tests above run with each of the four kinds, eight runs in all.
INSTANTIATE_TEST_SUITE_P(Each, JournalOddFiles, ::testing::Values(Odd::link, Odd::dangling_link, Odd::fifo, Odd::folder));

TEST(EquityFiles, TheLiveFileIsTheOwnersOnly) {
    testing::TempDir dir;
    const fs::path live = dir.path() / "equity_live.jsonl";
    EquityHistory history;
    history.open((dir.path() / "equity_paper.jsonl").string(), live.string());
    ASSERT_TRUE(history.append_point(true, kT, 25000, 0).ok());
    // Owner read and write, with no bits for group or others.
    EXPECT_EQ(mode_of(live), 0600u);
}

TEST(EquityFiles, AFullDiskIsReportedOnceAndTheRecoveryToo) {
    testing::TempDir dir;
    const fs::path live = dir.path() / "equity_live.jsonl";
    EquityHistory history;
    history.open((dir.path() / "equity_paper.jsonl").string(), live.string());
    ASSERT_TRUE(history.append_point(true, kT, 25000, 0).ok());
    const std::string before = read_file_text(live.string());
    {
        // The limit holds until this block ends, so both the live append and the paper reset meet
        // it.
        testing::FileSizeLimit full(8);
        EXPECT_FALSE(history.append_point(true, kT + 60'000, 25100, 0).ok());
        EXPECT_FALSE(history.reset_paper(1, kT).ok());
    }
    // A failed append must not leave part of a line behind, or later readers would meet a broken
    // record.
    EXPECT_EQ(read_file_text(live.string()), before);
    EXPECT_TRUE(logged_error("Writing equity_live.jsonl failed"));
    // Lifting the limit does not clear the problem by itself; it is gone after the live append and
    // the paper reset below have succeeded.
    EXPECT_NE(history.write_problem(), "");
    EXPECT_TRUE(history.append_point(true, kT + 120'000, 25200, 0).ok());
    EXPECT_TRUE(history.reset_paper(1, kT).ok());
    EXPECT_EQ(history.write_problem(), "");
}

}  // namespace
}  // namespace kestrune
