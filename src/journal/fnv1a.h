#pragma once

#include <cstdint>
#include <string_view>

namespace kestrune {

// The 64-bit FNV-1a hash of the bytes: a short, stable fingerprint of a text
// (the same on every machine and in every run).
constexpr std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14'695'981'039'346'656'037ULL;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1'099'511'628'211ULL;
    }
    return hash;
}

}  // namespace kestrune
