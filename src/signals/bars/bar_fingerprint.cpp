#include "signals/bars/bar_fingerprint.h"

#include <bit>
#include <cstring>

namespace kestrune {
namespace {

// Odd constants with well-spread bits; any such set serves.
constexpr std::uint64_t kSeeds[] = {0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL,
                                    0x589965cc75374cc3ULL, 0x1d8e4e27c47d124fULL, 0xd6e8feb86659fd93ULL};

// Both halves of the full 128-bit product, folded: every input bit reaches
// every output bit.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A bar is its six 8-byte fields and nothing between them, so its bytes are
// its bits.
static_assert(sizeof(Bar) == sizeof(std::int64_t) + 5 * sizeof(double));

}  // namespace

BarFingerprint fingerprint_of(std::span<const Bar> bars) {
    // Three independent lanes, one product per lane per bar: the lanes run
    // side by side, so a 420-bar series costs well under a microsecond.
    std::uint64_t a = kSeeds[0];
    std::uint64_t b = kSeeds[1];
    std::uint64_t c = kSeeds[2];
    for (const Bar& bar : bars) {
        a = mix(static_cast<std::uint64_t>(bar.t_ms) ^ kSeeds[3], std::bit_cast<std::uint64_t>(bar.open) ^ a);
        b = mix(std::bit_cast<std::uint64_t>(bar.high) ^ kSeeds[4], std::bit_cast<std::uint64_t>(bar.low) ^ b);
        c = mix(std::bit_cast<std::uint64_t>(bar.close) ^ kSeeds[5], std::bit_cast<std::uint64_t>(bar.volume) ^ c);
    }
    BarFingerprint out;
    out.count = bars.size();
    out.high = mix(a ^ kSeeds[0], b ^ c ^ kSeeds[3]);
    out.low = mix(b ^ kSeeds[1], a ^ c ^ kSeeds[4] ^ bars.size());
    return out;
}

bool same_bits(std::span<const Bar> a, std::span<const Bar> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace kestrune
