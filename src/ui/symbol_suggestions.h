#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "market/alpaca/alpaca_endpoints.h"
#include "market/tradier/tradier_client.h"
#include "scout/symbol_suggestion.h"

namespace kestrune::ui {

// The ticker box's text as a search query: letters, digits, '-' and '.',
// upper-cased, at most 31 characters; every other character is dropped.
inline constexpr std::size_t kTickerQueryMaxChars = 31;
std::string ticker_box_query(std::string_view buffer);

// A remote search starts only once the query has rested this long since it
// last changed (more than 219,999,999 ns).
inline constexpr std::int64_t kSuggestionRestNs = 220'000'000;
bool query_has_rested(std::int64_t changed_ns, std::int64_t now_ns);

// The list the popup shows: the remote results first, then the local
// matches, each symbol once, at most kMaxSymbolSuggestions.
std::vector<SymbolSuggestion> merge_suggestions(const std::vector<SymbolSuggestion>& remote,
                                                const std::vector<SymbolSuggestion>& local);

// What one search needs, copied from the desk settings on the interface
// thread so the worker never reads the Engine.
struct SuggestionJob {
    std::string query;
    std::string tradier_token;
    bool tradier_production = false;
    std::string broker;  // "tradier", "alpaca" or "alpaca_pro"
    std::string alpaca_key_id;
    std::string alpaca_secret;
    bool alpaca_paper = true;
    // The brokers' hosts (tests point them at 127.0.0.1).
    TradierEndpoints tradier_endpoints;
    AlpacaEndpoints alpaca_endpoints;
};

// The search a worker runs: local matches merged with the selected broker's
// lookup through a temporary client of its own (local only without
// credentials). Blocks on the network; never call it on the interface thread.
std::vector<SymbolSuggestion> broker_symbol_search(const SuggestionJob& job);

// The ticker box's background search: at most one worker at a time, started
// once the query has rested, whose results count only while their query is
// still the box's.
//
// Threads: every public member is called from the interface thread. The
// worker shares one record with it (held through a shared_ptr it captures)
// under that record's mutex; after shut_down() no worker starts and a late
// result is dropped. The worker is joined, never detached.
class SuggestionSearch {
public:
    using Search = std::function<std::vector<SymbolSuggestion>(const SuggestionJob&)>;

    explicit SuggestionSearch(Search search = broker_symbol_search);
    ~SuggestionSearch();
    SuggestionSearch(const SuggestionSearch&) = delete;
    SuggestionSearch& operator=(const SuggestionSearch&) = delete;

    // Each frame: notes when the query changed and returns what to show,
    // the worker's results for this very query merged with the local ones.
    std::vector<SymbolSuggestion> update(const std::string& query, const std::vector<SymbolSuggestion>& local,
                                         std::int64_t now_ns);
    // Starts a worker for the query when a search may run (connected, with
    // credentials), the query is not empty, has rested, differs from the
    // last one sent and no worker runs. make_job is called only then.
    bool start_if_due(const std::string& query, bool can_search, std::int64_t now_ns,
                      const std::function<SuggestionJob()>& make_job);

    bool running() const;
    // Waits for a running worker to end and drops its result. Idempotent.
    void shut_down();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    Search search_;
    std::string last_query_;
    std::int64_t changed_ns_ = 0;
    std::string last_sent_;
    std::jthread worker_;
};

}  // namespace kestrune::ui
