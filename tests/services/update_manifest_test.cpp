/*
 * Covers reading a release manifest from JSON and accepting it only with a valid signature.
 * Reading gives a version and a lower-case digest, or nothing if either is malformed. The verified
 * form also needs a signature by the given key over the exact bytes of the text, so both the
 * signature and the content have to hold.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/test_release.h"
#include "services/update_manifest.h"

namespace kestrune {
namespace {

// 64 letters a have the shape of a SHA-256 digest, which is all the reader can check.
const std::string kDigest(64, 'a');

TEST(ReleaseManifest, ReadsOnlyAVersionAndADigestItCanTrust) {
    const std::string upper(64, 'A');
    struct Case {
        std::string text;
        std::optional<std::string> version;  // nothing: refused
    };
    // Unknown members such as notes are ignored, and an upper-case digest is read as lower case.
    // The refused versions have a leading zero, two numbers, a suffix, a number that is too large,
    // or a JSON number in place of a string. The text of 100000 open brackets must be refused
    // without the parser running out of stack.
    const std::vector<Case> cases{
        {release_manifest_text({"1.2.60", kDigest}), "1.2.60"},
        {R"({"version":"1.3.0","sha256":")" + upper + R"(","notes":"x"})", "1.3.0"},
        {R"({"version":"1.3.0","sha256":")" + kDigest.substr(0, 63) + R"("})", std::nullopt},
        {R"({"version":"1.3.0","sha256":")" + std::string(63, 'a') + R"(g"})", std::nullopt},
        {R"({"version":"01.3.0","sha256":")" + kDigest + R"("})", std::nullopt},
        {R"({"version":"1.3","sha256":")" + kDigest + R"("})", std::nullopt},
        {R"({"version":"1.3.0 beta","sha256":")" + kDigest + R"("})", std::nullopt},
        {R"({"version":"100000.0.0","sha256":")" + kDigest + R"("})", std::nullopt},
        {R"({"version":1.3,"sha256":")" + kDigest + R"("})", std::nullopt},
        {R"({"version":"1.3.0","sha256":null})", std::nullopt},
        {R"({"version":"1.3.0","sha256":")" + kDigest, std::nullopt},
        {"null", std::nullopt},
        {"", std::nullopt},
        {std::string(100000, '['), std::nullopt},
        {R"({"version":")" + std::string(70000, '9') + R"(","sha256":")" + kDigest + R"("})", std::nullopt},
    };
    for (const Case& item : cases) {
        const std::optional<ReleaseManifest> read = read_release_manifest(item.text);
        // The label is cut to 120 characters, since some of the texts are tens of thousands long.
        // The assert also makes sure that item.version has a value whenever read does.
        ASSERT_EQ(read.has_value(), item.version.has_value()) << item.text.substr(0, 120);
        if (read) {
            EXPECT_EQ(read->version, *item.version);
            EXPECT_EQ(read->sha256, kDigest);
        }
    }
}

TEST(ReleaseManifest, TheSignatureCoversExactlyTheManifestsBytes) {
    const testing::ThrowawaySigningKey vendor;
    const std::string text = release_manifest_text({"1.2.60", kDigest});
    const std::optional<ReleaseManifest> verified =
        verified_release_manifest(text, vendor.sign(text), vendor.public_key());
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->version, "1.2.60");
    // The same members written another way are other bytes.
    const std::string spaced = R"({"sha256": ")" + kDigest + R"(", "version": "1.2.60"})";
    // Both texts hold the same version and digest, but the signature was made over the first one's
    // bytes.
    EXPECT_FALSE(verified_release_manifest(spaced, vendor.sign(text), vendor.public_key()));
    EXPECT_FALSE(verified_release_manifest(text, testing::ThrowawaySigningKey().sign(text), vendor.public_key()));
    // A key given twice means one thing to one reader and another to the
    // next: signed or not, the text is refused, whichever copy comes last.
    for (const std::string& twice :
         {R"({"sha256":")" + kDigest + R"(","version":"9.9.9","version":"1.2.60"})",
          R"({"sha256":")" + kDigest + R"(","version":"1.2.60","version":"9.9.9"})",
          R"({"sha256":")" + std::string(64, 'b') + R"(","sha256":")" + kDigest + R"(","version":"1.2.60"})"}) {
        // Plain reading refuses a repeated key too, so the refusal does not depend on the
        // signature.
        EXPECT_FALSE(read_release_manifest(twice)) << twice;
        EXPECT_FALSE(verified_release_manifest(twice, vendor.sign(twice), vendor.public_key())) << twice;
    }
    // A signed text that is no manifest is still refused.
    EXPECT_FALSE(verified_release_manifest("1.2.60", vendor.sign("1.2.60"), vendor.public_key()));
}

}  // namespace
}  // namespace kestrune
