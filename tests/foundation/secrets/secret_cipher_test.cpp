/*
 * Seals a text under a key, opens it again, and checks that everything but the exact sealed bytes
 * with the exact key is refused. Failures come back as results without a value, and their text
 * must not quote the secret.
 */
#include "foundation/secrets/secret_cipher.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

const std::string kKey(kSecretKeyBytes, 'k');
const std::string kOtherKey(kSecretKeyBytes, 'o');
const std::string kPlain = "credential-used-only-in-tests";

// Comparisons go through EXPECT_TRUE so a failure never prints a credential.
TEST(SecretCipher, SealsAndOpens) {
    const Result<std::string> sealed = seal_secret(kPlain, kKey);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed.value().find(kPlain), std::string::npos);
    // Sealing adds a fixed 28 bytes, so the 29 characters here become 57.
    EXPECT_EQ(sealed.value().size(), 12 + kPlain.size() + 16);
    const Result<std::string> opened = open_secret(sealed.value(), kKey);
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened.value() == kPlain);
}

TEST(SecretCipher, UsesAFreshNonceEachTime) {
    EXPECT_FALSE(seal_secret(kPlain, kKey).value() == seal_secret(kPlain, kKey).value());
}

TEST(SecretCipher, RefusesAnyOtherKeyOrChangedBytes) {
    const std::string sealed = seal_secret(kPlain, kKey).value();
    EXPECT_FALSE(open_secret(sealed, kOtherKey).ok());
    // Flips one bit in each byte in turn, so no position may lie outside the integrity check.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        std::string flipped = sealed;
        flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
        EXPECT_FALSE(open_secret(flipped, kKey).ok()) << "byte " << i;
    }
    EXPECT_FALSE(open_secret(sealed.substr(0, sealed.size() - 1), kKey).ok());
    EXPECT_FALSE(open_secret(sealed + "x", kKey).ok());
    // One byte less than the 28 that sealing adds, so too short even for an empty secret.
    EXPECT_FALSE(open_secret(sealed.substr(0, 27), kKey).ok());
    EXPECT_FALSE(open_secret("", kKey).ok());
}

TEST(SecretCipher, RefusesKeysOfTheWrongLength) {
    EXPECT_FALSE(seal_secret(kPlain, "short").ok());
    const std::string sealed = seal_secret(kPlain, kKey).value();
    EXPECT_FALSE(open_secret(sealed, kKey + "x").ok());
    EXPECT_EQ(open_secret(sealed, "").error().find(kPlain), std::string::npos);
}

TEST(SecretCipher, RefusesHugeInput) {
    // Two MiB is over the limit in both directions.
    EXPECT_FALSE(seal_secret(std::string(2u << 20, 'x'), kKey).ok());
    EXPECT_FALSE(open_secret(std::string(2u << 20, 'x'), kKey).ok());
}

}  // namespace
}  // namespace kestrune
