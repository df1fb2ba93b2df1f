/*
 * Turns raw ticker text into one canonical spelling or refuses it. validate_ticker trims,
 * upper-cases and checks characters; us_equity_ticker first unifies the class separator, runs that
 * gate, then checks the shape of root and class. The order matters, since the letter checks accept
 * upper case only.
 */
#include "foundation/text/ticker.h"

#include <algorithm>

namespace kestrune {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool is_ticker_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '$' || c == '^';
}

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

// Whether the text is a run of `least` to `most` letters.
bool letter_run(std::string_view text, std::size_t least, std::size_t most) {
    return text.size() >= least && text.size() <= most && std::all_of(text.begin(), text.end(), is_letter);
}

}  // namespace

std::optional<std::string> validate_ticker(std::string_view raw) {
    while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
    // Length is measured after trimming, so surrounding blanks don't count towards the 12.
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

std::optional<std::string> us_equity_ticker(std::string_view raw) {
    // "BRK-B", "BRK/B" and "BRK.B" name one share class: written one way,
    // it is one row and one stream symbol.
    std::string dotted(raw);
    // This must come before validation, which refuses '/': "brk/b" becomes "brk.b" here and
    // "BRK.B" in the gate.
    std::replace_if(dotted.begin(), dotted.end(), [](char c) { return c == '-' || c == '/'; }, '.');
    std::optional<std::string> ticker = validate_ticker(dotted);
    if (!ticker) return std::nullopt;
    const std::string_view text = *ticker;
    const std::size_t mark = text.find('.');
    if (mark == std::string_view::npos) return letter_run(text, 1, 5) ? ticker : std::nullopt;
    // Splitting at the first '.' also settles the odd forms: "BRK." leaves an empty class, below
    // the minimum of 1, and "A.B.C" leaves "B.C", whose '.' is not a letter.
    if (!letter_run(text.substr(0, mark), 1, 5) || !letter_run(text.substr(mark + 1), 1, 2)) return std::nullopt;
    return ticker;
}

}  // namespace kestrune
