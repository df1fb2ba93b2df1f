/*
 * Folds ASCII letter case by shifting each letter's byte between the 'a' and 'A' ranges in a copy,
 * so the caller's text is untouched and the length stays the same.
 */
#include "scout/ascii_case.h"

namespace kestrune {

std::string upper_ascii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace kestrune
