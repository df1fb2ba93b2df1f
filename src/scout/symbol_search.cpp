/*
 * Fills the ticker box by merging local matches with a provider's answers. search_symbols takes
 * the local list, merge_symbol_search asks the provider up to twice, and filter_symbol_matches
 * folds each answer into one SymbolMergeContext. Its list and taken set are rebuilt together on
 * every fold, so they stay in step, and the length left by the first fold decides whether the
 * second request runs.
 */
#include "scout/symbol_search.h"

#include <utility>

#include "scout/ascii_case.h"
#include "scout/normalize_symbol.h"
#include "scout/ticker_universe.h"

namespace kestrune {
namespace {

bool suggestible_type(std::string_view type) {
    if (type.empty()) return true;
    const std::string lower = lower_ascii(type);
    return lower == "stock" || lower == "etf";
}

}  // namespace

void filter_symbol_matches(SymbolMergeContext& context, const Result<std::vector<SymbolMatch>>& result) {
    if (!result.ok()) return;
    std::vector<SymbolSuggestion> prefix_group;
    std::vector<SymbolSuggestion> other_group;
    for (const SymbolMatch& match : result.value()) {
        if (!suggestible_type(match.type)) continue;
        std::string symbol = normalize_symbol(match.symbol);
        // taken still describes the old list here, so a symbol already listed keeps its place. A
        // repeat within one answer passes this test and is refused by add_unique_symbol below.
        if (symbol.empty() || context.taken.contains(symbol)) continue;
        std::vector<SymbolSuggestion>& group = symbol.starts_with(context.query) ? prefix_group : other_group;
        group.push_back(SymbolSuggestion{std::move(symbol), match.description});
    }

    std::vector<SymbolSuggestion> list;
    std::unordered_set<std::string> taken;
    // With the query "AM", a listed AMD and an answer of GOOG and AMZN, the new list is AMZN, AMD,
    // GOOG. At the limit, new prefix matches can push out the tail of the old list.
    for (const auto* group : {&prefix_group, &context.list, &other_group}) {
        for (const SymbolSuggestion& suggestion : *group) {
            add_unique_symbol(list, taken, suggestion.symbol, suggestion.description, context.limit);
        }
    }
    context.list = std::move(list);
    context.taken = std::move(taken);
}

std::vector<SymbolSuggestion> merge_symbol_search(std::vector<SymbolSuggestion> local, std::string_view query,
                                                  ISymbolSearch* provider) {
    SymbolMergeContext context;
    context.query = normalize_symbol(query);
    if (context.query.empty() || provider == nullptr || !provider->has_credentials()) return local;
    for (const SymbolSuggestion& suggestion : local) context.taken.insert(suggestion.symbol);
    context.list = std::move(local);

    filter_symbol_matches(context, provider->lookup(context.query));
    // A failed lookup still leaves the list short, so the search runs.
    if (context.list.size() < context.limit) filter_symbol_matches(context, provider->search(context.query));
    return std::move(context.list);
}

std::vector<SymbolSuggestion> search_symbols(std::string_view query, ISymbolSearch* provider) {
    return merge_symbol_search(find_local_symbols(query, static_cast<int>(kMaxSymbolSuggestions)), query, provider);
}

}  // namespace kestrune
