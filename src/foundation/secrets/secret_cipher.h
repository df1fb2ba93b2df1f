#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace kestrune {

inline constexpr std::size_t kSecretKeyBytes = 32;

// AES-256-GCM under a 32-byte key. The sealed bytes are a fresh 12-byte
// nonce, the ciphertext and the 16-byte tag; opening fails on another key or
// on any changed, missing or added byte. Error texts never hold the secret.
Result<std::string> seal_secret(std::string_view plain, std::string_view key);
Result<std::string> open_secret(std::string_view sealed, std::string_view key);

}  // namespace kestrune
