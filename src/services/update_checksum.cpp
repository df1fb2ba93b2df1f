/*
 * Puts a digest of bytes in memory and a digest read from published text into one form, 64
 * lower-case hexadecimal digits, so that a caller can compare them as plain strings. Both
 * functions return an empty string when they have no digest.
 */
#include "services/update_checksum.h"

#include <array>
#include <memory>

#include <openssl/evp.h>

namespace kestrune {

std::string sha256_hex(std::string_view bytes) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != 32) {
        return {};
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

std::string first_sha256_in_text(std::string_view text) {
    std::string run;
    for (const char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
            run += c;
        } else if (c >= 'A' && c <= 'F') {
            run += static_cast<char>(c - 'A' + 'a');
        } else {
            // Any other character drops the digits gathered so far, so stray hex letters in a file
            // name never join the digest that follows.
            run.clear();
        }
        if (run.size() == 64) return run;
    }
    return {};
}

}  // namespace kestrune
