/*
 * Derives a stable id from the first line of a machine id file by hashing it under a fixed key and
 * writing the digest as hexadecimal; each failure on the way gives an empty string.
 */
#include "services/device_id.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

// Only separates this program's ids from other HMACs of the same machine id;
// it is no secret.
constexpr std::string_view kDeviceIdKey = "KestruneVaxel device id 1";
// A machine id is 32 hexadecimal digits; anything near this is no id.
constexpr std::size_t kMaxMachineIdFileBytes = 4096;

// Returns a view into the caller's text, which must outlive the result.
std::string_view first_line_trimmed(std::string_view text) {
    const auto end = text.find('\n');
    if (end != std::string_view::npos) text = text.substr(0, end);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string device_id_from_machine_id(const std::string& machine_id_path) {
    const Result<std::string> text = read_whole_file(machine_id_path, kMaxMachineIdFileBytes);
    if (!text.ok()) return "";
    const std::string_view machine_id = first_line_trimmed(text.value());
    // Without this check, machines with a blank file would all get the same id.
    if (machine_id.empty()) return "";
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), kDeviceIdKey.data(), static_cast<int>(kDeviceIdKey.size()),
             reinterpret_cast<const unsigned char*>(machine_id.data()), machine_id.size(), digest.data(),
             &length) == nullptr) {
        return "";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    // Two digits per byte: the 32 bytes of SHA-256 make 64 characters.
    id.reserve(std::size_t{length} * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        id += kHex[digest[i] >> 4];
        id += kHex[digest[i] & 0x0f];
    }
    return id;
}

}  // namespace kestrune
