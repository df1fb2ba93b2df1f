/*
 * Checks Ed25519 verification with throwaway keys, and the reading of signature files. A signature
 * must pass only with the signer's key and the unchanged bytes. The file reader takes the 64 raw
 * bytes or their base64 text and returns the raw form, which is what verification expects.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/text/base64.h"
#include "services/test_release.h"
#include "services/update_signature.h"

namespace kestrune {
namespace {

using testing::ThrowawaySigningKey;

TEST(UpdateSignature, TheSignersKeyAcceptsAndAnyOtherRefuses) {
    const ThrowawaySigningKey vendor;
    const ThrowawaySigningKey stranger;
    const std::string archive = testing::incompressible_bytes(4096);
    const std::string signature = vendor.sign(archive);
    EXPECT_TRUE(ed25519_verify(archive, signature, vendor.public_key()));
    EXPECT_FALSE(ed25519_verify(archive, signature, stranger.public_key()));
    // The other way round: a valid signature, but by a key that is not the vendor's.
    EXPECT_FALSE(ed25519_verify(archive, stranger.sign(archive), vendor.public_key()));
    // The built-in key is not a test key: a test signature never passes it.
    EXPECT_FALSE(ed25519_verify(archive, signature, kVendorUpdateKey));
}

TEST(UpdateSignature, AnyChangedByteBreaksIt) {
    const ThrowawaySigningKey vendor;
    std::string archive = testing::incompressible_bytes(1000);
    std::string signature = vendor.sign(archive);
    std::string changed = archive;
    // One flipped bit in the middle of the data is enough.
    changed[500] = static_cast<char>(changed[500] ^ 1);
    EXPECT_FALSE(ed25519_verify(changed, signature, vendor.public_key()));
    // Now the archive is intact and a single bit of the signature differs.
    signature[10] = static_cast<char>(signature[10] ^ 0x40);
    EXPECT_FALSE(ed25519_verify(archive, signature, vendor.public_key()));
    EXPECT_FALSE(ed25519_verify(archive, signature.substr(0, 63), vendor.public_key()));
    EXPECT_FALSE(ed25519_verify(archive, "", vendor.public_key()));
}

TEST(UpdateSignature, TheSignatureFileIsRawOrBase64) {
    const ThrowawaySigningKey vendor;
    const std::string signature = vendor.sign("release");
    EXPECT_EQ(read_signature_file(signature), signature);
    // White space around the base64 text is dropped, including the line end that many tools add.
    EXPECT_EQ(read_signature_file(base64_encode(signature) + "\n"), signature);
    EXPECT_EQ(read_signature_file("  " + base64_encode(signature) + "\r\n"), signature);
    EXPECT_FALSE(read_signature_file(""));
    EXPECT_FALSE(read_signature_file(signature.substr(0, 63)));
    // This is valid base64, but it decodes to 30 bytes and a signature has 64.
    EXPECT_FALSE(read_signature_file(base64_encode(signature.substr(0, 30))));
    EXPECT_FALSE(read_signature_file("<html>Not found</html>"));
    // Also valid base64, but far too long: 4096 characters decode to 3072 bytes.
    EXPECT_FALSE(read_signature_file(std::string(4096, 'A')));
}

}  // namespace
}  // namespace kestrune
