/*
 * Checks how the key file is created, read back and shared. read_secret_key() only reads and fails
 * when there is no file, while read_or_create_secret_key() makes one on first use and afterwards
 * returns the same bytes. An existing file is never overwritten, because values sealed with a lost
 * key could not be opened again.
 */
#include "foundation/secrets/secret_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/secrets/secret_cipher.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

TEST(SecretKey, CreatesA32ByteKeyReadableOnlyByTheOwner) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "secret.key").string();
    EXPECT_FALSE(read_secret_key(path).ok());

    const Result<std::string> created = read_or_create_secret_key(path);
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(created.value().size(), kSecretKeyBytes);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const Result<std::string> again = read_or_create_secret_key(path);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value() == created.value());
    EXPECT_TRUE(read_secret_key(path).value() == created.value());
    // No staging file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Tries an empty file and sizes one below and one above 32. Both calls must fail and leave the
// file at its size, so that a damaged key can still be restored by hand.
TEST(SecretKey, NeverReplacesAKeyFileOfTheWrongSize) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "secret.key").string();
    for (const std::string& content : {std::string(), std::string(31, 'a'), std::string(33, 'a')}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_FALSE(read_secret_key(path).ok());
        EXPECT_FALSE(read_or_create_secret_key(path).ok());
        EXPECT_EQ(fs::file_size(path), content.size());
    }
}

TEST(SecretKey, FailsWhereTheFolderIsMissing) {
    testing::TempDir dir;
    EXPECT_FALSE(read_or_create_secret_key((dir.path() / "missing" / "secret.key").string()).ok());
}

TEST(SecretKey, ConcurrentCreatorsAgreeOnOneKey) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "secret.key").string();
    // Sized before the threads start and never grown, so each thread's reference to its own slot
    // stays valid.
    std::vector<std::string> keys(8);
    std::vector<std::jthread> threads;
    for (std::string& key : keys) {
        threads.emplace_back([&path, &key] {
            const Result<std::string> result = read_or_create_secret_key(path);
            if (result.ok()) key = result.value();
        });
    }
    for (std::jthread& thread : threads) thread.join();
    for (const std::string& key : keys) {
        // A thread whose call failed leaves its slot empty and is caught here.
        EXPECT_EQ(key.size(), kSecretKeyBytes);
        EXPECT_TRUE(key == keys.front());
    }
}

}  // namespace
}  // namespace kestrune
