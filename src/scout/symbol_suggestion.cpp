/*
 * Appends a suggestion only after the limit and empty checks, so a symbol refused by a full list
 * is not recorded as taken.
 */
#include "scout/symbol_suggestion.h"

namespace kestrune {

bool add_unique_symbol(std::vector<SymbolSuggestion>& list, std::unordered_set<std::string>& taken,
                       std::string_view symbol, std::string_view description, std::size_t limit) {
    if (list.size() >= limit || symbol.empty()) return false;
    if (!taken.emplace(symbol).second) return false;
    list.push_back(SymbolSuggestion{std::string(symbol), std::string(description)});
    return true;
}

}  // namespace kestrune
