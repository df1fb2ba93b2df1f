/*
 * Keeps the ticker box's search off the interface thread. Each frame update() notes when the text
 * changed and merges finished results with the local matches; start_if_due() may then hand a job
 * to the single worker. update() has to see a query first, since start_if_due() refuses one it has
 * not recorded. The worker publishes through the mutex-guarded Shared record, tagged with the
 * query it answered.
 */
#include "ui/symbol_suggestions.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "scout/normalize_symbol.h"

namespace kestrune::ui {

// What the interface thread and the suggestion worker share.
struct SuggestionSearch::Shared {
    std::mutex mutex;
    std::string results_query;              // guarded by mutex
    std::vector<SymbolSuggestion> results;  // guarded by mutex
    bool shut_down = false;                 // guarded by mutex
    std::atomic<bool> running{false};       // set by the interface thread, cleared by the worker last
};

namespace {

void suggestion_worker(const std::shared_ptr<SuggestionSearch::Shared>& shared, const SuggestionSearch::Search& search,
                       const SuggestionJob& job) {
    try {
        // The search runs before the lock is taken, so update() on the interface thread does not
        // wait for the network.
        std::vector<SymbolSuggestion> found = search(job);
        std::scoped_lock lock(shared->mutex);
        if (!shared->shut_down) {
            shared->results_query = job.query;
            shared->results = std::move(found);
        }
    } catch (const std::exception&) {
        // A failed search keeps the previous results.
    }
    // Reached after a caught failure too; a flag left set would block later searches.
    shared->running.store(false);
}

}  // namespace

std::string ticker_box_query(std::string_view buffer) {
    std::string query = normalize_symbol(buffer);
    if (query.size() > kTickerQueryMaxChars) query.resize(kTickerQueryMaxChars);
    return query;
}

// In whole nanoseconds this means at least kSuggestionRestNs: a change at 0 has rested at
// 220,000,000 but not at 219,999,999.
bool query_has_rested(std::int64_t changed_ns, std::int64_t now_ns) { return now_ns - changed_ns > kSuggestionRestNs - 1; }

std::vector<SymbolSuggestion> merge_suggestions(const std::vector<SymbolSuggestion>& remote,
                                                const std::vector<SymbolSuggestion>& local) {
    std::vector<SymbolSuggestion> merged;
    std::unordered_set<std::string> taken;
    for (const auto* list : {&remote, &local}) {
        for (const SymbolSuggestion& suggestion : *list) {
            add_unique_symbol(merged, taken, suggestion.symbol, suggestion.description, kMaxSymbolSuggestions);
        }
    }
    return merged;
}

SuggestionSearch::SuggestionSearch(Search search) : shared_(std::make_shared<Shared>()), search_(std::move(search)) {}

SuggestionSearch::~SuggestionSearch() { shut_down(); }

std::vector<SymbolSuggestion> SuggestionSearch::update(const std::string& query,
                                                       const std::vector<SymbolSuggestion>& local, std::int64_t now_ns) {
    if (query != last_query_) {
        last_query_ = query;
        changed_ns_ = now_ns;
    }
    std::scoped_lock lock(shared_->mutex);
    // Results for another query are held back, not erased, so returning to the earlier text shows
    // them at once.
    if (shared_->results_query != query || shared_->results.empty()) return local;
    return merge_suggestions(shared_->results, local);
}

bool SuggestionSearch::start_if_due(const std::string& query, bool can_search, std::int64_t now_ns,
                                    const std::function<SuggestionJob()>& make_job) {
    if (!can_search || query.empty() || query != last_query_ || !query_has_rested(changed_ns_, now_ns)) return false;
    if (shared_->running.load() || query == last_sent_) return false;
    {
        std::scoped_lock lock(shared_->mutex);
        if (shared_->shut_down) return false;
    }
    SuggestionJob job = make_job();
    job.query = query;
    last_sent_ = query;
    // Set before the thread exists; set afterwards, it could overwrite the worker's final clear
    // and stay true.
    shared_->running.store(true);
    // The last worker has cleared its flag, so this join is its return.
    worker_ = std::jthread(suggestion_worker, shared_, search_, std::move(job));
    return true;
}

bool SuggestionSearch::running() const { return shared_->running.load(); }

void SuggestionSearch::shut_down() {
    {
        std::scoped_lock lock(shared_->mutex);
        shared_->shut_down = true;
        shared_->results.clear();
        shared_->results_query.clear();
    }
    // The join comes after the lock is released, because the worker needs the same mutex to finish
    // and would otherwise deadlock with this thread.
    if (worker_.joinable()) worker_.join();
}

}  // namespace kestrune::ui
