/*
 * Small helpers that build and test text for requests and prices, keeping no state between calls.
 * Joining and encoding return new strings, while trimming returns a view into the caller's text.
 * url_encode is percent_encode with a fixed set of marks. round_to_tick and format_price both
 * switch precision at 1, so a price rounded first prints with the decimals of its tick.
 */
#include "foundation/text/text_format.h"

#include <cmath>

#include "foundation/text/number_text.h"

namespace kestrune {

bool contains_text(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> options) {
    for (std::string_view option : options) {
        if (text == option) return true;
    }
    return false;
}

std::string join_comma(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined.push_back(',');
        joined += texts[i];
    }
    return joined;
}

// The result points into the caller's characters, so it must not outlive them; text made only of
// blanks gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string percent_encode(std::string_view text, std::string_view plain_marks) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (char c : text) {
        // Where char is signed, a byte above 0x7F would be negative and its shifted value would
        // index before the start of hex. As unsigned, '/' (0x2F) gives the digits 2 and F.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     plain_marks.find(c) != std::string_view::npos;
        if (plain) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::string url_encode(std::string_view text) { return percent_encode(text, "-._~"); }

std::string format_price(double x) { return format_fixed(x, x > 0 && x < 1 ? 4 : 2); }

double round_to_tick(double price) {
    if (!std::isfinite(price) || price <= 0) return 0;
    // Past 2^50 a double has no cents left to round.
    if (price >= 1e15) return price;
    // The scale is chosen from the unrounded price: 0.99996 becomes 9999.6, rounds to 10000 and
    // returns 1.0, which format_price then writes as "1.00".
    double scale = price >= 1 ? 100.0 : 10000.0;
    return std::round(price * scale) / scale;
}

}  // namespace kestrune
