#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/update_signature.h"

// The signed release manifest: the release's version and its archive's
// SHA-256 under one vendor signature. A signature over the archive alone
// would let whoever holds the site serve any older signed release as the
// newest and roll every desk back to it; signed together, the version
// cannot be separated from the bytes it names.
namespace kestrune {

// A compact JSON object, exactly as signed:
// {"sha256":"<64 lower-case hex digits>","version":"<major.minor.patch>"}.
struct ReleaseManifest {
    std::string version;  // major.minor.patch
    std::string sha256;   // lower case
};

// The manifest text for a release, members in key order.
std::string release_manifest_text(const ReleaseManifest& manifest);

// The manifest of a text that is a JSON object with a string "version"
// written as major.minor.patch (no leading zeros) and a string "sha256" of
// 64 hexadecimal digits, no key given twice; nothing for anything else.
std::optional<ReleaseManifest> read_release_manifest(std::string_view text);

// The manifest when `signature` is the vendor's over exactly `text` and it
// reads; nothing otherwise.
std::optional<ReleaseManifest> verified_release_manifest(std::string_view text, std::string_view signature,
                                                         const Ed25519PublicKey& key);

}  // namespace kestrune
