/*
 * Turns a text into one CSV field; the quoting and the optional form share one formula test, so
 * they agree on which texts need the leading apostrophe.
 */
#include "journal/csv_quote.h"

namespace kestrune {
namespace {

bool starts_like_formula(std::string_view text) {
    if (text.empty()) return false;
    const char first = text.front();
    return first == '=' || first == '+' || first == '-' || first == '@' || first == '\t';
}

}  // namespace

std::string csv_quote(std::string_view text) {
    std::string out;
    // Room for two quotes and an apostrophe: -5 becomes "'-5", two characters plus three. Doubled
    // quotes may still make it grow.
    out.reserve(text.size() + 3);
    out += '"';
    if (starts_like_formula(text)) out += '\'';
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out += ' ';
        } else if (c == '"') {
            out += "\"\"";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string csv_field(std::string_view text) {
    if (starts_like_formula(text) || text.find_first_of(",\"\r\n") != std::string_view::npos) return csv_quote(text);
    return std::string(text);
}

}  // namespace kestrune
