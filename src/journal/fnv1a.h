#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune {

// The standard 64-bit FNV-1a offset basis.
inline constexpr std::uint64_t kFnv1a64StandardBasis = 14'695'981'039'346'656'037ULL;

// The desk's own offset basis (the bytes of "kestrune"), for the fingerprints
// it writes into its files: the journal's config_id and the agreement text's
// hash. Changing it changes every such fingerprint already on disk.
inline constexpr std::uint64_t kFnv1a64DeskBasis = 0x6b65'7374'7275'6e65ULL;

// The 64-bit FNV-1a hash of the bytes: a short, stable fingerprint of a text
// (the same on every machine and in every run).
constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t basis = kFnv1a64StandardBasis) {
    std::uint64_t hash = basis;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1'099'511'628'211ULL;
    }
    return hash;
}

}  // namespace kestrune
