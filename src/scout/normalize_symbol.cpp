/*
 * Uses plain ASCII ranges, so the locale has no effect: " brk.b $" becomes "BRK.B", and text
 * without accepted characters gives an empty string.
 */
#include "scout/normalize_symbol.h"

namespace kestrune {

std::string normalize_symbol(std::string_view text) {
    std::string symbol;
    symbol.reserve(text.size());
    for (const char c : text) {
        if (c >= 'a' && c <= 'z') {
            symbol += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
            symbol += c;
        }
    }
    return symbol;
}

}  // namespace kestrune
