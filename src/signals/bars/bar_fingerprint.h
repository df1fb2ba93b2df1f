#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "market/market_records.h"

namespace kestrune {

// A 128-bit digest of every bit of a bar run (times, prices, volumes, in
// order), so that a result computed from the bars can be kept and reused
// while the digest stays the same: a new bar, a revised bar or a shifted
// window each give another digest. Two different runs share one only by a
// 128-bit accident.
struct BarFingerprint {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::size_t count = 0;

    bool operator==(const BarFingerprint&) const = default;
};

BarFingerprint fingerprint_of(std::span<const Bar> bars);

// Whether two runs hold the same bits, bar for bar: what equal digests stand
// for, without the accident. Runs that part early (a window moved on) are told
// apart at their first bar.
bool same_bits(std::span<const Bar> a, std::span<const Bar> b);

}  // namespace kestrune
