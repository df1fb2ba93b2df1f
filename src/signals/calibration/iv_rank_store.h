#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/result.h"
#include "market/market_records.h"

namespace kestrune {

// One day's at-the-money implied volatility (always above 0 in the store)
// and the chain's total option volume.
struct IvSample {
    double iv = 0;
    double vol = 0;
};

struct SymbolIvHistory {
    std::string ymd;  // day of the newest sample, as the caller names it
    std::vector<IvSample> hist;  // oldest first; at most 252 after an append
    double cp = 1.0;  // latest call/put volume ratio
};

// A rolling daily history of implied volatility and option volume per
// symbol, kept in iv_rank.json. The store has no lock: the desk loads it
// before its worker starts and then uses it only from the worker thread.
class IvRankStore {
public:
    static constexpr std::size_t kMaxSamples = 252;

    // Reads the file at `path` and remembers it for saving. A missing or
    // malformed file leaves the store empty, or with the symbols read before
    // the fault.
    void load(const std::string& path);

    // Writes every history to the remembered path in one atomic step.
    // Nothing to do before `load`.
    [[nodiscard]] Status save() const;

    // Records the day's sample of a symbol and answers its rank. A second
    // sample on the same day replaces the last one in memory; a new day
    // appends (keeping the newest 252) and saves the store. A snapshot
    // without a usable implied volatility changes nothing.
    double record_day(const std::string& symbol, const std::string& day, const OptionSnapshot& snapshot);

    // Today's implied volatility within the symbol's history, 0..100; 50
    // with fewer than 5 samples.
    double iv_rank(const std::string& symbol) const;

    // Today's option volume over the mean of up to 20 days before it; 1 with
    // fewer than 6 samples or no volume.
    double volume_ratio(const std::string& symbol) const;

    // The latest call/put volume ratio; 1 for an unknown symbol.
    double call_put_ratio(const std::string& symbol) const;

    const std::string& path() const { return path_; }
    const std::unordered_map<std::string, SymbolIvHistory>& histories() const { return histories_; }

private:
    const SymbolIvHistory* find(const std::string& symbol) const;

    std::string path_;
    std::unordered_map<std::string, SymbolIvHistory> histories_;
};

}  // namespace kestrune
