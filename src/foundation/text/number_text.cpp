#include "foundation/text/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kestrune {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array<std::uint64_t, 10> kPowersOfTen{1,         10,         100,         1000,         10000,
                                                     100000,    1000000,    10000000,    100000000,    1000000000};

// The common case of append_fixed in integer arithmetic, several times
// cheaper than to_chars with a precision: the value scaled by 10^decimals is
// rounded from its exact binary value to nearest, ties to even, as to_chars
// and printf round. Gives false, writing nothing, when the scaled value
// might not fit 64 bits or there are more than 9 decimals.
bool append_fixed_exact(std::string& out, double value, int decimals) {
    if (decimals > 9) return false;
    const std::uint64_t scale = kPowersOfTen[static_cast<std::size_t>(decimals)];
    if (!(std::abs(value) < 1e18 / static_cast<double>(scale))) return false;
    // value = mantissa x 2^exponent exactly.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int exponent = -1074;
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        exponent = biased_exponent - 1075;
    }
    __extension__ using Wide = unsigned __int128;
    const Wide scaled = static_cast<Wide>(mantissa) * scale;  // below 2^83
    std::uint64_t units = 0;
    if (exponent >= 0) {
        units = static_cast<std::uint64_t>(scaled << exponent);
    } else if (exponent > -84) {
        // From a shift of 84 on, the scaled value is under half a unit: 0.
        const int shift = -exponent;
        const Wide one = 1;
        units = static_cast<std::uint64_t>(scaled >> shift);
        const Wide rest = scaled & ((one << shift) - 1);
        const Wide half = one << (shift - 1);
        if (rest > half || (rest == half && (units & 1) != 0)) ++units;
    }
    // The sign is written even when the value rounds to zero ("-0.00").
    if ((bits >> 63) != 0) out += '-';
    std::array<char, 24> digits;
    char* end = std::to_chars(digits.data(), digits.data() + digits.size(), units / scale).ptr;
    out.append(digits.data(), end);
    if (decimals == 0) return true;
    out += '.';
    end = std::to_chars(digits.data(), digits.data() + digits.size(), units % scale).ptr;
    out.append(static_cast<std::size_t>(decimals - (end - digits.data())), '0');
    out.append(digits.data(), end);
    return true;
}

}  // namespace

std::optional<double> read_leading_double(std::string_view text) {
    text = skip_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars alone would also accept "inf" and "nan"; a number must start
    // with a digit or a point followed by one.
    if (text.empty() || !(is_digit(text.front()) || (text.front() == '.' && text.size() > 1 && is_digit(text[1])))) {
        return std::nullopt;
    }
    double value = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (read.ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<std::int64_t> read_leading_int(std::string_view text) {
    text = skip_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
    // Read the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (read.ec != std::errc{}) return std::nullopt;
    constexpr auto max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max_positive + 1) return std::nullopt;
        if (magnitude == max_positive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max_positive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

void append_fixed(std::string& out, double value, int decimals) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    decimals = std::clamp(decimals, 0, 17);
    if (append_fixed_exact(out, value, decimals)) return;
    // What is left mostly fits the small buffer; only huge magnitudes (the
    // largest double has 309 integer digits) need the large one. Neither is
    // cleared: to_chars writes every character it reports.
    std::array<char, 64> small;
    auto written =
        std::to_chars(small.data(), small.data() + small.size(), value, std::chars_format::fixed, decimals);
    if (written.ec == std::errc{}) {
        out.append(small.data(), written.ptr);
        return;
    }
    std::array<char, 400> large;
    written = std::to_chars(large.data(), large.data() + large.size(), value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc{}) {
        out += "nan";
        return;
    }
    out.append(large.data(), written.ptr);
}

std::string format_fixed(double value, int decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

std::string format_general(double value, int significant_digits) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (significant_digits < 1) significant_digits = 1;
    if (significant_digits > 17) significant_digits = 17;
    std::array<char, 64> buffer;
    auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general,
                                 significant_digits);
    if (written.ec != std::errc{}) return "nan";
    return std::string(buffer.data(), written.ptr);
}

std::int64_t saturating_int64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::numeric_limits<std::int64_t>::max();
    if (value < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

}  // namespace kestrune
