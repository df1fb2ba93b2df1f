/*
 * Checks that a data folder has one holder at a time, both within one process and across
 * processes, and that the lock ends with the object that holds it. It also checks that a symbolic
 * link in place of the lock file is refused.
 */
#include "foundation/storage/data_folder_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderLock, ASecondDeskIsToldTheFolderIsInUse) {
    testing::TempDir dir;
    // The optional lets the test destroy the lock halfway through with reset().
    std::optional<Result<DataFolderLock>> first;
    first.emplace(DataFolderLock::take(dir.str()));
    ASSERT_TRUE(first->ok()) << first->error();

    const Result<DataFolderLock> second = DataFolderLock::take(dir.str());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "The data folder " + dir.str() + " is in use by another desk");

    // Another process is refused as well.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, where 0 means it was refused. _exit skips the
    // destructors and exit handlers copied from the parent, so the child does not clean up the
    // parent's folder.
    if (child == 0) ::_exit(DataFolderLock::take(dir.str()).ok() ? 1 : 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";

    first.reset();  // the first desk ends
    EXPECT_TRUE(DataFolderLock::take(dir.str()).ok());
}

TEST(DataFolderLock, ALinkInPlaceOfTheLockFileIsRefused) {
    testing::TempDir dir;
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / DataFolderLock::kFileName);
    const Result<DataFolderLock> lock = DataFolderLock::take(dir.str());
    ASSERT_FALSE(lock.ok());
    // Opening through the dangling link with creation allowed would have made this file.
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

}  // namespace
}  // namespace kestrune
