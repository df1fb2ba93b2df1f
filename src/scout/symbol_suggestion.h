#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrune {

// One ticker-box suggestion.
struct SymbolSuggestion {
    std::string symbol;       // normalised; never empty in a result list
    std::string description;  // the broker's company or fund name; "" for local matches

    bool operator==(const SymbolSuggestion&) const = default;
};

// The ticker box never shows more suggestions than this.
inline constexpr std::size_t kMaxSymbolSuggestions = 12;

// Appends the suggestion when the list is below the limit and the symbol is
// neither empty nor taken, and records it as taken. Whether it was added.
bool add_unique_symbol(std::vector<SymbolSuggestion>& list, std::unordered_set<std::string>& taken,
                       std::string_view symbol, std::string_view description, std::size_t limit);

}  // namespace kestrune
