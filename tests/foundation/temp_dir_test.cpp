/*
 * Checks that a TempDir makes an empty directory when constructed and deletes it, files included,
 * when it goes out of scope.
 */
#include "support/temp_dir.h"

#include <fstream>

#include <gtest/gtest.h>

TEST(TempDir, IsCreatedEmptyAndRemovedWithItsContents) {
    std::filesystem::path kept;
    {
        kestrune::testing::TempDir dir;
        kept = dir.path();
        ASSERT_TRUE(std::filesystem::is_directory(kept));
        EXPECT_TRUE(std::filesystem::is_empty(kept));
        std::ofstream(kept / "file.txt") << "x";
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
