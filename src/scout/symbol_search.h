#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/result.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "scout/symbol_suggestion.h"

namespace kestrune {

// The running state of one search: what is listed so far and which symbols
// it holds.
struct SymbolMergeContext {
    std::unordered_set<std::string> taken;
    std::string query;  // normalised
    std::size_t limit = kMaxSymbolSuggestions;
    std::vector<SymbolSuggestion> list;
};

// Folds one provider answer into the list: its stocks and funds (type
// "stock", "etf" or none) not yet listed, those starting with the query ahead
// of the list, the others after it, cut at the limit. An error changes
// nothing.
void filter_symbol_matches(SymbolMergeContext& context, const Result<std::vector<SymbolMatch>>& result);

// The local suggestions merged with the provider's lookup of the normalised
// query and, while the list is short, its free-text search. Local only when
// the query normalises to nothing or the provider is absent or holds no
// credentials. At most kMaxSymbolSuggestions.
std::vector<SymbolSuggestion> merge_symbol_search(std::vector<SymbolSuggestion> local, std::string_view query,
                                                  ISymbolSearch* provider);

// The ticker box's suggestions: find_local_symbols merged with the
// provider's answers. Runs wholly on the caller's thread (the provider's
// requests are synchronous) and keeps nothing between calls.
std::vector<SymbolSuggestion> search_symbols(std::string_view query, ISymbolSearch* provider);

}  // namespace kestrune
