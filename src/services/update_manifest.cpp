/*
 * Writes and reads the small JSON text that binds a version to an archive digest. The verifying
 * function checks the signature over the raw text first and parses only afterwards, so what was
 * signed is exactly what is read. Parsing is strict: a missing, mistyped or oddly written member
 * yields no manifest at all.
 */
#include "services/update_manifest.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "services/update_version.h"

namespace kestrune {
namespace {

constexpr std::size_t kSha256HexDigits = 64;

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace

std::string release_manifest_text(const ReleaseManifest& manifest) {
    return json_dump(nlohmann::json{{"sha256", manifest.sha256}, {"version", manifest.version}});
}

std::optional<ReleaseManifest> read_release_manifest(std::string_view text) {
    const nlohmann::json value = json_parse(text);
    // The signer and this reader must agree on what the text says.
    if (!value.is_object() || json_repeats_a_key(text)) return std::nullopt;
    std::optional<std::string> version = string_member(value, "version");
    std::optional<std::string> sha256 = string_member(value, "sha256");
    if (!version || !sha256 || sha256->size() != kSha256HexDigits) return std::nullopt;
    const std::optional<VersionTriple> triple = parse_version_triple(*version);
    // The parsed triple is printed back and must equal the input, so among spellings that would
    // parse to 1.2.3 only "1.2.3" itself is accepted.
    if (!triple || version_text(*triple) != *version) return std::nullopt;
    if (!std::all_of(sha256->begin(), sha256->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    // Upper-case digits are accepted but folded, because callers compare this value with the
    // lower-case output of sha256_hex.
    std::transform(sha256->begin(), sha256->end(), sha256->begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return ReleaseManifest{std::move(*version), std::move(*sha256)};
}

std::optional<ReleaseManifest> verified_release_manifest(std::string_view text, std::string_view signature,
                                                         const Ed25519PublicKey& key) {
    if (!ed25519_verify(text, signature, key)) return std::nullopt;
    return read_release_manifest(text);
}

}  // namespace kestrune
