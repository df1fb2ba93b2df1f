/*
 * Encrypts and authenticates short values with AES-256-GCM through OpenSSL's EVP calls. A sealed
 * value is one string holding nonce, ciphertext and tag in that order, and opening cuts it apart
 * at the same offsets. Both directions also feed in the same associated data, so changing that
 * text or the layout makes values sealed earlier impossible to open. No state is kept between
 * calls; the caller supplies the key each time.
 */
#include "foundation/secrets/secret_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace kestrune {
namespace {

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

// Credentials are a few dozen bytes; the cap keeps every length inside what
// the cipher calls take as an int.
constexpr std::size_t kMaxSecretBytes = 1 << 20;

// Binds the sealed bytes to their purpose, so bytes sealed for something else
// under the same key do not open as a credential.
constexpr std::string_view kAssociatedData = "KestruneVaxelTradier";

// Lets unique_ptr free the context on each way out, including after a step that failed halfway.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

Result<std::string> seal_secret(std::string_view plain, std::string_view key) {
    if (key.size() != kSecretKeyBytes) return Result<std::string>::failure("secret key has the wrong length");
    if (plain.size() > kMaxSecretBytes) return Result<std::string>::failure("value is too long to protect");
    // A 40-byte value gives 12 + 40 + 16 = 68 bytes: nonce at 0, ciphertext at 12, tag at 52.
    std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
    // Drawn anew for each call, since GCM loses its protection when a nonce repeats under one key.
    // Sealing the same text twice therefore gives different bytes.
    if (RAND_bytes(bytes_of(sealed), kNonceBytes) != 1) {
        return Result<std::string>::failure("no random bytes for the nonce");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final_written = 0;
    // The order matters: cipher, nonce length, then key and nonce; associated data (null output)
    // before the text; the tag only after the final call. The first failure skips the rest.
    // `written` is set again by the text's update, so the final call's offset does not count the
    // associated data.
    const bool sealed_ok =
        context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(sealed)) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &written, bytes_of(kAssociatedData),
                          static_cast<int>(kAssociatedData.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), bytes_of(sealed) + kNonceBytes, &written, bytes_of(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), bytes_of(sealed) + kNonceBytes + written, &final_written) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                            bytes_of(sealed) + kNonceBytes + plain.size()) == 1;
    if (!sealed_ok) return Result<std::string>::failure("encryption failed");
    return Result<std::string>::success(std::move(sealed));
}

Result<std::string> open_secret(std::string_view sealed, std::string_view key) {
    if (key.size() != kSecretKeyBytes) return Result<std::string>::failure("secret key has the wrong length");
    // 28 bytes is a sealed empty value; anything shorter would make the unsigned subtraction for
    // the ciphertext length wrap around.
    if (sealed.size() < static_cast<std::size_t>(kNonceBytes + kTagBytes)) {
        return Result<std::string>::failure("protected value is too short");
    }
    // Mirrors the cap in seal_secret: the longest value it produces is 1048576 + 28 = 1048604
    // bytes.
    if (sealed.size() > kMaxSecretBytes + kNonceBytes + kTagBytes) {
        return Result<std::string>::failure("protected value is too long");
    }
    const std::string_view nonce = sealed.substr(0, kNonceBytes);
    const std::string_view ciphertext = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
    // A copy, because the control call that sets the tag takes a non-const pointer.
    std::string tag(sealed.substr(sealed.size() - kTagBytes));
    std::string plain(ciphertext.size(), '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int final_written = 0;
    // The tag must be set before the final call, which compares it. Until that call returns 1 the
    // bytes in `plain` are unverified, so they are handed out only when the whole chain holds.
    const bool opened =
        context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &written, bytes_of(kAssociatedData),
                          static_cast<int>(kAssociatedData.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), bytes_of(plain), &written, bytes_of(ciphertext),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes_of(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytes_of(plain) + written, &final_written) == 1;
    // A different key, a changed byte and different associated data all end in the same tag
    // mismatch, so the causes cannot be told apart here.
    if (!opened) return Result<std::string>::failure("protected with another key or damaged");
    return Result<std::string>::success(std::move(plain));
}

}  // namespace kestrune
