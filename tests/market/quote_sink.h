#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "market/market_records.h"

namespace kestrune::testing {

// Every quote a client or session announced, in order; safe to fill from a
// stream thread while the test reads.
class QuoteSink {
public:
    std::function<void(const Quote&)> callback() {
        return [this](const Quote& quote) {
            std::scoped_lock lock(mutex_);
            quotes_.push_back(quote);
        };
    }
    void clear() {
        std::scoped_lock lock(mutex_);
        quotes_.clear();
    }
    std::vector<Quote> quotes() const {
        std::scoped_lock lock(mutex_);
        return quotes_;
    }
    std::vector<Quote> quotes_of(const std::string& symbol) const {
        std::vector<Quote> out;
        for (const Quote& quote : quotes()) {
            if (quote.symbol == symbol) out.push_back(quote);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Quote> quotes_;
};

}  // namespace kestrune::testing
