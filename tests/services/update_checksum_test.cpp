/*
 * Checks the SHA-256 helper against known digests, and the search that picks a digest out of a
 * published checksum text. The search is run over a table of texts in several layouts. Whatever
 * the letter case in the text, the digest is expected in lower case, so it can be compared
 * directly with what sha256_hex returns.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "services/update_checksum.h"

namespace kestrune {
namespace {

// The well-known SHA-256 of the three bytes "abc".
constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(UpdateChecksum, Sha256IsLowerCaseHex) {
    EXPECT_EQ(sha256_hex("abc"), kAbcDigest);
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

struct ChecksumCase {
    std::string text;
    std::string expected;
};

class ChecksumTextTable : public ::testing::TestWithParam<ChecksumCase> {};

// An empty result means no digest was found.
TEST_P(ChecksumTextTable, TheFirstRunOf64HexDigitsIsTheDigest) {
    EXPECT_EQ(first_sha256_in_text(GetParam().text), GetParam().expected) << GetParam().text;
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, so the char goes through unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Shorter runs must be skipped, not end the search: "SHA256" already holds the four hex digits
// A256 before the real digest.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChecksumTextTable,
    ::testing::Values(ChecksumCase{kAbcDigest, kAbcDigest},
                      ChecksumCase{upper(kAbcDigest), kAbcDigest},
                      ChecksumCase{std::string(kAbcDigest) + "  KestruneVaxel-linux-x86_64.tar.gz\n", kAbcDigest},
                      ChecksumCase{"KestruneVaxel-linux-x86_64.tar.gz = " + upper(kAbcDigest), kAbcDigest},
                      ChecksumCase{"SHA256 (KestruneVaxel-linux-x86_64.tar.gz) = " + std::string(kAbcDigest),
                                   kAbcDigest},
                      // 63 digits are no digest, even with more text after them.
                      ChecksumCase{std::string(kAbcDigest).substr(0, 63), ""},
                      ChecksumCase{std::string(kAbcDigest).substr(0, 63) + " z", ""},
                      // A longer run gives its first 64 digits.
                      ChecksumCase{std::string(kAbcDigest) + "00", kAbcDigest}, ChecksumCase{"", ""},
                      ChecksumCase{std::string(70, 'g'), ""}));

}  // namespace
}  // namespace kestrune
