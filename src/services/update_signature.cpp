/*
 * Turns the contents of a signature file into 64 raw bytes and checks such bytes against a message
 * and a public key through OpenSSL. The reader settles only the form; whether the signature is
 * genuine is decided by the verifying function alone.
 */
#include "services/update_signature.h"

#include <memory>

#include <openssl/evp.h>

#include "foundation/text/base64.h"

namespace kestrune {
namespace {

std::string_view trim_space(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> read_signature_file(std::string_view content) {
    // The raw form is tested before trimming, since a raw signature may begin or end with a byte
    // that equals a space or line break, and trimming would shorten it.
    if (content.size() == kEd25519SignatureBytes) return std::string(content);
    const std::string_view text = trim_space(content);
    // 64 bytes are 88 base64 characters with their padding.
    if (text.empty() || text.size() > 96) return std::nullopt;
    std::string decoded = base64_decode(text);
    if (decoded.size() != kEd25519SignatureBytes) return std::nullopt;
    return decoded;
}

bool ed25519_verify(std::string_view message, std::string_view signature, const Ed25519PublicKey& key) {
    if (signature.size() != kEd25519SignatureBytes) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!public_key || !context) return false;
    // Ed25519 hashes internally: no digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) return false;
    // OpenSSL returns 1 for a valid signature, 0 for a mismatch and possibly a negative value for
    // an error. Comparing with 1 keeps an error from counting as true.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace kestrune
