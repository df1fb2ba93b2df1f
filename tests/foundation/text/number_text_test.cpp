/*
 * Checks conversions between numbers and text. The readers take the number at the start of a text
 * and give nullopt if there is none or it does not fit. saturating_int64 cuts off the fraction and
 * stops at the int64 limits. The writers give general or fixed-point notation, and the fixed-point
 * ones are compared with what snprintf writes for the same value, over hand-picked, constructed
 * and random doubles.
 */
#include "foundation/text/number_text.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ReadLeadingDouble, ReadsDecimalPrefixesOnly) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    // Leading blanks and a sign are accepted, and what follows the number is ignored: 0x10 stops
    // at the x and gives 0, and 1,5 stops at the comma and gives 1. The words nan and inf are not
    // numbers here, and 1e999 is too large for a double.
    const Case cases[] = {{"12.5", 12.5},   {"  -3e2xyz", -300}, {"+.5", 0.5},        {"7.", 7},
                          {"", std::nullopt}, {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
                          {"-", std::nullopt}, {".", std::nullopt},  {"1e999", std::nullopt}, {"0x10", 0},
                          {"1,5", 1}};
    for (const auto& c : cases) EXPECT_EQ(kestrune::read_leading_double(c.text), c.expected) << c.text;
}

TEST(ReadLeadingInt, ReadsUntilTheFirstNonDigitAndRefusesOverflow) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    // Both int64 limits can be read, but one step past the upper one gives nullopt and not the
    // limit. A leading zero does not mean octal: +09 is 9.
    const Case cases[] = {{"42", 42},
                          {" -7:", -7},
                          {"+09", 9},
                          {"", std::nullopt},
                          {"x1", std::nullopt},
                          {"-", std::nullopt},
                          {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                          {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                          {"9223372036854775808", std::nullopt},
                          {"99999999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(kestrune::read_leading_int(c.text), c.expected) << c.text;
}

TEST(FormatGeneral, WritesSignificantDigitsLikeTheCLocale) {
    struct Case {
        double value;
        int digits;
        const char* text;
    };
    // The digits are significant ones, as with %g: 1234.5678 keeps six and gives 1234.57. An
    // exponent appears once the number needs more than six digits before the point, or lies below
    // 0.0001. Zero digits count as one, and the tie 2.5 then goes to the even 2.
    const Case cases[] = {{187.5, 6, "187.5"},
                          {1234.5678, 6, "1234.57"},
                          {1234567.0, 6, "1.23457e+06"},
                          {0.0001234567, 6, "0.000123457"},
                          {0.00001, 6, "1e-05"},
                          {-150, 6, "-150"},
                          {0, 6, "0"},
                          {2.5, 0, "2"},
                          {std::numeric_limits<double>::quiet_NaN(), 6, "nan"},
                          {-std::numeric_limits<double>::infinity(), 6, "-inf"}};
    for (const auto& c : cases) EXPECT_EQ(kestrune::format_general(c.value, c.digits), c.text) << c.value;
}

TEST(SaturatingInt64, TruncatesAndSaturates) {
    EXPECT_EQ(kestrune::saturating_int64(-2.9), -2);
    EXPECT_EQ(kestrune::saturating_int64(2.9), 2);
    // 1e19 is beyond the int64 limit of about 9.22e18. A plain cast of such a value, or of NaN, is
    // undefined in C++.
    EXPECT_EQ(kestrune::saturating_int64(1e19), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(kestrune::saturating_int64(-1e19), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(kestrune::saturating_int64(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(FormatFixed, WritesCLocaleFixedPoint) {
    EXPECT_EQ(kestrune::format_fixed(1.5, 6), "1.500000");
    // 0.125 is exact in binary and so a true tie at two decimals, which goes to the even digit:
    // -0.12, not -0.13.
    EXPECT_EQ(kestrune::format_fixed(-0.125, 2), "-0.12");
    EXPECT_EQ(kestrune::format_fixed(2, 0), "2");
    EXPECT_EQ(kestrune::format_fixed(std::numeric_limits<double>::quiet_NaN(), 2), "nan");
    EXPECT_EQ(kestrune::format_fixed(-std::numeric_limits<double>::infinity(), 2), "-inf");
    // The largest double has 309 digits before the point; the point and two decimals make 312.
    EXPECT_EQ(kestrune::format_fixed(std::numeric_limits<double>::max(), 2).size(), 312u);
}

TEST(AppendFixed, AppendsTheCLocaleFixedPointText) {
    // Long texts (1e60 with 17 decimals, the largest double) take another
    // path than short ones; each must come out whole after the given prefix.
    const double values[] = {0, -0.005, 12.345, 1e60, -std::numeric_limits<double>::max()};
    for (const double value : values) {
        for (const int decimals : {0, 2, 17}) {
            // The longest text here has a sign, 309 digits, a point and 17 decimals, 328
            // characters in all, so 400 leave room for the closing nul.
            std::array<char, 400> expected{};
            // snprintf follows LC_NUMERIC, so the expected text has a decimal point only under a
            // locale that uses one, such as the C locale a program starts in.
            std::snprintf(expected.data(), expected.size(), "%.*f", decimals, value);
            std::string out = "S=";
            kestrune::append_fixed(out, value, decimals);
            EXPECT_EQ(out, std::string("S=") + expected.data()) << value << " " << decimals;
        }
    }
    std::string out = "x";
    kestrune::append_fixed(out, -std::numeric_limits<double>::infinity(), 2);
    kestrune::append_fixed(out, std::numeric_limits<double>::quiet_NaN(), 2);
    EXPECT_EQ(out, "x-infnan");
}

TEST(FormatFixed, RoundsLikePrintfAtEveryScale) {
    // Exact halves (ties go to the even digit), their neighbours, values that
    // round to a signed zero, subnormals and random values of every
    // magnitude, against the C library's own fixed-point text.
    std::vector<double> values = {0.0, -0.0, 5e-324, -5e-324, 1e-300, 0.125, -0.125, 0.375, 2.5, -2.5, 0.005,
                                  -0.004, 999999999999999.9, 99999999.995, 1e17, 9.99999999999999e17, 1e18};
    for (int k = -4000; k <= 4000; k += 7) {
        for (int shift = 1; shift <= 12; shift += 1) {
            // Dividing by a power of two is exact here, so real ties arise: k = -3 and shift = 3
            // give -0.375, which goes to -0.38 at two decimals. Its two neighbours are no ties and
            // must round to the nearer side.
            const double tie = std::ldexp(k, -shift);
            values.insert(values.end(), {tie, std::nextafter(tie, 1e300), std::nextafter(tie, -1e300)});
        }
        // Products such as k * 0.005 look like ties in decimal but often are not in binary, so the
        // stored value decides the rounding.
        values.insert(values.end(), {k / 100.0, k * 0.005, k * 1e-7});
    }
    // The fixed seed gives the same values on each run with the same standard library, so a
    // failure can be repeated.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> power(-20, 19);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(unit(random) * std::pow(10.0, power(random)));
        // Taking 64 random bits as a double reaches exponents that the scaled values above do not.
        // Some patterns are NaN or infinity, which the loop below skips.
        values.push_back(std::bit_cast<double>(random()));
    }
    for (const double value : values) {
        if (!std::isfinite(value)) continue;
        for (int decimals = 0; decimals <= 12; ++decimals) {
            std::array<char, 400> expected{};
            std::snprintf(expected.data(), expected.size(), "%.*f", decimals, value);
            // ASSERT ends the test at the first difference, so one rounding error does not print
            // thousands of failures.
            ASSERT_EQ(kestrune::format_fixed(value, decimals), expected.data()) << value << " " << decimals;
        }
    }
}

}  // namespace
