#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The vendor's Ed25519 signature over a release archive. The checksum file
// comes from the same site as the archive, so it only catches a broken
// download; the signature is what shows the archive is the vendor's.
namespace kestrune {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// The vendor's release-signing public key (a public key, not a secret; the
// private half never leaves the vendor's release machine).
inline constexpr Ed25519PublicKey kVendorUpdateKey = {
    0x6b, 0x73, 0x38, 0xc4, 0x9f, 0x23, 0xf6, 0xed, 0xce, 0x83, 0xc7, 0x18, 0xe6, 0x03, 0x4b, 0xf7,
    0xb6, 0x22, 0x5c, 0x0c, 0xba, 0xa9, 0x34, 0x08, 0x3b, 0x51, 0x26, 0xca, 0x45, 0xa8, 0x0a, 0x8d};

inline constexpr std::size_t kEd25519SignatureBytes = 64;

// The signature of a ".sig" file: its 64 raw bytes, or their base64 text
// (surrounding white space allowed); nothing for anything else.
std::optional<std::string> read_signature_file(std::string_view content);

// Whether `signature` is a valid Ed25519 signature of `message` under the
// key. Any failure of the check is false.
bool ed25519_verify(std::string_view message, std::string_view signature, const Ed25519PublicKey& key);

}  // namespace kestrune
