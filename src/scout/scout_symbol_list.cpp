/*
 * Turns raw texts into a list of unique upper-case tickers, in one pass over the input.
 */
#include "scout/scout_symbol_list.h"

#include <algorithm>
#include <unordered_set>

#include "scout/scout_excluded_symbols.h"

namespace kestrune {

namespace {

bool is_scout_ticker_shape(const std::string& text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::vector<std::string> normalize_symbol_list(const std::vector<std::string>& texts) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (std::string text : texts) {
        // Maps only a to z, whatever the locale; other bytes stay as they are and fail the shape
        // test.
        std::transform(text.begin(), text.end(), text.begin(), [](char c) {
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        });
        // The insert comes last, so only accepted tickers are remembered: "abc" then "ABC" keeps
        // one, and "AB.C" fails on its dot.
        if (!is_scout_ticker_shape(text) || is_scout_excluded(text) || !seen.insert(text).second) {
            continue;
        }
        kept.push_back(std::move(text));
    }
    return kept;
}

}  // namespace kestrune
