/*
 * Checks the layer that turns a setting's secret into text for storage and back. A protected value
 * is "dpapi:" followed by base64 of the sealed bytes, and its key lies in the current data folder,
 * which each test points at a temporary one. Errors do not reach the caller as such: both
 * directions return an empty string and write a log line that names the field but not the secret.
 */
#include "foundation/secrets/secret_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/base64.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;

const std::string kPlain = "token-used-only-in-tests-7f3a";

// dir_ comes before folder_, so the data folder is switched back before the directory is removed.
class SecretProtection : public ::testing::Test {
protected:
    bool key_exists() const { return fs::exists(dir_.path() / "secret.key"); }

    // True when some log line names the field and none holds the plain text
    // or the protected form.
    static bool logged_without_leaking(const std::string& field, const std::string& stored) {
        bool named = false;
        for (const LogEntry& entry : Log::instance().snapshot()) {
            if (entry.text.find(kPlain) != std::string::npos) return false;
            // An empty stored value is skipped, because searching for an empty string succeeds in
            // every line.
            if (!stored.empty() && entry.text.find(stored) != std::string::npos) return false;
            named = named || (entry.channel == "CONFIG" && entry.text.find(field) != std::string::npos);
        }
        return named;
    }

    testing::TempDir dir_;
    ScopedDataFolder folder_{dir_.str()};
};

TEST_F(SecretProtection, EmptyStaysEmptyWithoutTouchingTheKey) {
    EXPECT_EQ(protect_secret("", "tradier_token"), "");
    EXPECT_EQ(unprotect_secret("", "tradier_token"), "");
    EXPECT_FALSE(key_exists());
}

TEST_F(SecretProtection, RoundTripHidesThePlainText) {
    const std::string stored = protect_secret(kPlain, "tradier_token");
    ASSERT_TRUE(stored.starts_with("dpapi:"));
    EXPECT_EQ(stored.find(kPlain), std::string::npos);
    // Twelve base64 characters stand for the first nine bytes, so this catches a value that was
    // only encoded and not encrypted.
    EXPECT_EQ(stored.find(base64_encode(kPlain).substr(0, 12)), std::string::npos);
    EXPECT_EQ(stored.find_first_of("\r\n "), std::string::npos);
    EXPECT_TRUE(unprotect_secret(stored, "tradier_token") == kPlain);

    struct stat info {};
    ASSERT_EQ(::stat((dir_.path() / "secret.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Only the exact lower-case prefix with its colon, at the very start, marks a protected value.
// Everything else counts as plain text and is returned unchanged.
TEST_F(SecretProtection, PlainAndForeignPrefixesPassThrough) {
    for (const std::string& plain : {kPlain, std::string("DPAPI:abcd"), std::string("dpapi"), std::string(" dpapi:x")}) {
        EXPECT_TRUE(unprotect_secret(plain, "alpaca_key") == plain);
    }
}

TEST_F(SecretProtection, DamagedFormsReadAsEmptyAndAreLogged) {
    const std::string stored = protect_secret(kPlain, "alpaca_secret");
    // Six characters are the length of "dpapi:".
    const std::string sealed = base64_decode(stored.substr(6));
    std::string flipped = sealed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    // In turn: no content, one changed bit in the middle, a cut end, a trailing blank, too few
    // bytes to be a sealed value, and a very long text.
    const std::string damaged[] = {
        "dpapi:",
        "dpapi:" + base64_encode(flipped),
        stored.substr(0, stored.size() - 8),
        stored + " ",
        "dpapi:" + base64_encode(sealed.substr(0, 20)),
        "dpapi:" + std::string(1'000'000, 'A'),
    };
    for (const std::string& text : damaged) {
        EXPECT_TRUE(unprotect_secret(text, "alpaca_secret").empty());
    }
    EXPECT_TRUE(logged_without_leaking("alpaca_secret", stored));
}

TEST_F(SecretProtection, AnotherMachinesKeyCannotOpenIt) {
    const std::string stored = protect_secret(kPlain, "tradier_token");
    testing::TempDir other;
    {
        // Replaces the fixture's folder until the end of this block. The first attempt finds no
        // key at all. Protecting another value then creates one, so the second attempt fails on a
        // wrong key and not a missing one.
        ScopedDataFolder elsewhere(other.str());
        EXPECT_TRUE(unprotect_secret(stored, "tradier_token").empty());
        EXPECT_FALSE(fs::exists(other.path() / "secret.key")) << "reading must not create a key";
        ASSERT_FALSE(protect_secret("something-else", "alpaca_key").empty());
        EXPECT_TRUE(unprotect_secret(stored, "tradier_token").empty());
    }
    EXPECT_TRUE(logged_without_leaking("tradier_token", stored));
    // Back in the first folder the value still opens, so the failed attempts did it no harm.
    EXPECT_TRUE(unprotect_secret(stored, "tradier_token") == kPlain);
}

TEST_F(SecretProtection, ProtectionFailureGivesEmptyAndALogLine) {
    // A regular file stands where a parent folder is needed, so the data folder cannot be created,
    // whatever rights the test runs with.
    const fs::path blocker = dir_.path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    ScopedDataFolder unusable((blocker / "data").string());
    EXPECT_TRUE(protect_secret(kPlain, "alpaca_key").empty());
    EXPECT_TRUE(logged_without_leaking("alpaca_key", ""));
}

}  // namespace
}  // namespace kestrune
