#include "market/tradier/tradier_query.h"

namespace kestrune {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string percent_encode_query(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_') {
            out += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

std::string encoded_symbol_list(const std::vector<std::string>& symbols) {
    std::string out;
    for (const auto& symbol : symbols) {
        if (!out.empty()) out += ',';
        out += percent_encode_query(symbol);
    }
    return out;
}

bool is_path_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (const char c : id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

}  // namespace kestrune
