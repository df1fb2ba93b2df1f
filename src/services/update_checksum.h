#pragma once

#include <string>
#include <string_view>

// The SHA-256 checksum published beside a release archive.
namespace kestrune {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits; "" on any
// failure.
std::string sha256_hex(std::string_view bytes);

// The first run of 64 hexadecimal digits of a checksum file, lower-cased
// ("name = DIGEST" and "digest  name" both read); "" when there is none.
std::string first_sha256_in_text(std::string_view text);

}  // namespace kestrune
