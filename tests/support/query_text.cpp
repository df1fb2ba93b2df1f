/*
 * Reads values out of raw request queries by splitting at the separators while the text is still
 * encoded and decoding only the value that matched.
 */
#include "support/query_text.h"

#include <sstream>

namespace kestrune::testing {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present and hex, otherwise the '%' is kept as it stands: "%2C" gives
        // 2*16+12 = 44, a comma, while "5%" stays "5%".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string query_value(const std::string& query, const std::string& name) {
    std::istringstream parts(query);
    std::string part;
    while (std::getline(parts, part, '&')) {
        // The '=' belongs to the match, so "a" does not pick up "ab=1"; the first match wins.
        if (part.rfind(name + "=", 0) == 0) return percent_decode(part.substr(name.size() + 1));
    }
    return {};
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        if (!part.empty()) out.push_back(part);
    }
    return out;
}

}  // namespace kestrune::testing
