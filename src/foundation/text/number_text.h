#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// Number reading and writing that never depends on the process locale: a
// desk started under a locale with a decimal comma must still send "12.30"
// to a broker and read "12.5" from one.

// Reads a decimal floating-point number at the start of the text: leading
// blanks and a '+' or '-' sign allowed, trailing characters ignored. Gives
// nothing when no number starts there, when it is out of range of a double,
// or when it is NaN or infinite.
std::optional<double> read_leading_double(std::string_view text);

// Reads a decimal integer at the start of the text: leading blanks and a sign
// allowed, reading stops at the first non-digit. Gives nothing without
// digits or when the value does not fit.
std::optional<std::int64_t> read_leading_int(std::string_view text);

// Fixed-point text with the given number of decimals ("%.*f" in the C
// locale). NaN and infinities are written "nan", "inf" and "-inf".
std::string format_fixed(double value, int decimals);

// format_fixed written onto the end of `out`, for texts built piece by piece
// without a temporary string per number.
void append_fixed(std::string& out, double value, int decimals);

// The value with the given number of significant digits and no trailing
// zeros, switching to an exponent for large and small magnitudes ("%.*g" in
// the C locale: 187.5, 1234.57, 1.23457e+06). NaN and infinities as in
// format_fixed.
std::string format_general(double value, int significant_digits);

// The double truncated toward zero and saturated to the int64 range; NaN
// gives 0.
std::int64_t saturating_int64(double value);

}  // namespace kestrune
