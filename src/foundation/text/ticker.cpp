#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_ticker_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '$' || c == '^';
}

}  // namespace

std::optional<std::string> validate_ticker(std::string_view raw) {
    while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
    if (raw.empty() || raw.size() > 12) return std::nullopt;
    std::string ticker;
    ticker.reserve(raw.size());
    for (char c : raw) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!is_ticker_char(c)) return std::nullopt;
        ticker.push_back(c);
    }
    return ticker;
}

}  // namespace kestrune
