/*
 * Turns a credential into text fit for settings JSON and back again. Protecting seals the plain
 * text under the key file and puts a prefix before the base64; unprotecting checks the prefix,
 * decodes, and opens with the same key. Both report failures through give_up, which logs the
 * reason and hands back the empty text.
 */
#include "foundation/secrets/secret_protection.h"

#include "foundation/log.h"
#include "foundation/secrets/secret_cipher.h"
#include "foundation/secrets/secret_key.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/base64.h"

namespace kestrune {
namespace {

constexpr std::string_view kProtectedPrefix = "dpapi:";
constexpr const char* kKeyFileName = "secret.key";

std::string give_up(std::string_view action, std::string_view field, const std::string& reason) {
    log_error("CONFIG", std::string(action) + " " + std::string(field) + ": " + reason);
    return {};
}

}  // namespace

std::string protect_secret(std::string_view plain, std::string_view field) {
    // Returns before the key is touched, so an unset credential creates no key file.
    if (plain.empty()) return {};
    const Result<std::string> key = read_or_create_secret_key(data_file_path(kKeyFileName));
    if (!key.ok()) return give_up("Could not protect", field, key.error());
    const Result<std::string> sealed = seal_secret(plain, key.value());
    if (!sealed.ok()) return give_up("Could not protect", field, sealed.error());
    return std::string(kProtectedPrefix) + base64_encode(sealed.value());
}

std::string unprotect_secret(std::string_view stored, std::string_view field) {
    if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
    const std::string sealed = base64_decode(stored.substr(kProtectedPrefix.size()));
    // Sealed bytes hold at least a nonce and a tag, so an empty decode cannot be a real
    // credential.
    if (sealed.empty()) return give_up("Could not unprotect", field, "not valid base64; it reads as empty");
    // Only reads the key: a newly made one could not open bytes sealed under another.
    const Result<std::string> key = read_secret_key(data_file_path(kKeyFileName));
    if (!key.ok()) return give_up("Could not unprotect", field, key.error() + "; it reads as empty");
    const Result<std::string> plain = open_secret(sealed, key.value());
    if (!plain.ok()) return give_up("Could not unprotect", field, plain.error() + "; it reads as empty");
    return plain.value();
}

}  // namespace kestrune
