#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "scout/scout_host.h"
#include "scout/scout_runner.h"

// A desk for the Scout to run against: replies given by the test, every call
// counted. Replies are instant; a test that needs a pass to stop at a given
// call sets `on_call` before it starts the pass. Safe from any thread.
namespace kestrune::testing {

// Daily bars of a steady climb with a swing in it, oldest first: above both
// averages, trending, RSI in the fifties, ATR near 3 % of the price.
inline std::vector<Bar> climbing_daily_bars(std::size_t count, double start = 100, double phase = 0) {
    std::vector<Bar> bars;
    bars.reserve(count);
    double previous = start;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i);
        const double close = start * (1 + 0.004 * x) * (1 + 0.03 * std::sin(x * 0.45 + phase));
        Bar bar;
        bar.t_ms = 1'600'000'000'000 + static_cast<std::int64_t>(i) * 86'400'000;
        bar.open = previous;
        bar.close = close;
        bar.high = std::max(previous, close) * 1.012;
        bar.low = std::min(previous, close) * 0.988;
        bar.volume = 2'000'000;
        bars.push_back(bar);
        previous = close;
    }
    return bars;
}

// A quote priced and traded so that price x volume is the dollar volume.
inline Quote scout_quote(const std::string& symbol, double price, double dollar_volume) {
    Quote quote;
    quote.symbol = symbol;
    quote.last = price;
    quote.bid = price - 0.01;
    quote.ask = price + 0.01;
    quote.volume = dollar_volume / price;
    return quote;
}

// n distinct tickers of letters only ("AAAA", "AAAB", ...), none excluded.
inline std::vector<std::string> letter_tickers(std::size_t n, char first = 'A') {
    std::vector<std::string> symbols;
    for (std::size_t i = 0; symbols.size() < n; ++i) {
        std::string symbol(4, 'A');
        std::size_t rest = i;
        for (int position = 3; position >= 0; --position) {
            symbol[static_cast<std::size_t>(position)] = static_cast<char>('A' + rest % 26);
            rest /= 26;
        }
        symbol[0] = static_cast<char>(symbol[0] - 'A' + first);
        symbols.push_back(symbol);
    }
    return symbols;
}

class FakeScoutHost final : public ScoutHost {
public:
    // Called at the start of every broker read with the call's name
    // ("quotes", "daily_bars", "easy_to_borrow") and its first symbol; it may
    // throw. Set it before a pass starts.
    std::function<void(std::string_view call, const std::string& symbol)> on_call;

    FakeScoutHost() {
        books_.swing_long.SCORE_ADX_TREND = 20;
        books_.swing_short.SCORE_ADX_TREND = 20;
        books_.day_long.SCORE_ADX_TREND = 20;
    }

    // --- what the test sets ---
    void set_connected(bool on) { locked([&] { connected_ = on; }); }
    void set_worker_running(bool on) { locked([&] { worker_running_ = on; }); }
    void edit_desk(const std::function<void(SettingsRecord&)>& edit) { locked([&] { edit(desk_); }); }
    void edit_books(const std::function<void(ScoutBookRecords&)>& edit) { locked([&] { edit(books_); }); }
    void set_etb(std::vector<std::string> symbols) {
        locked([&] {
            etb_ = std::move(symbols);
            etb_error_.clear();
        });
    }
    void set_etb_error(std::string error) { locked([&] { etb_error_ = std::move(error); }); }
    void set_etb_usable(bool usable) { locked([&] { etb_usable_ = usable; }); }
    void add_quote(const Quote& quote) { locked([&] { quotes_[quote.symbol] = quote; }); }
    // Quote batches (counted from 0) that fail with "quotes down".
    void fail_quote_batch(std::size_t index) { locked([&] { failing_batches_.insert(index); }); }
    void fail_every_quote_batch() { locked([&] { every_batch_fails_ = true; }); }
    // A symbol without bars fails its daily request with "no history".
    void set_daily_bars(const std::string& symbol, std::vector<Bar> bars) {
        locked([&] { daily_[symbol] = std::move(bars); });
    }
    void forget_daily_bars(const std::string& symbol) { locked([&] { daily_.erase(symbol); }); }
    void set_market(std::string state, MarketClock clock) {
        locked([&] {
            market_.market_state = std::move(state);
            market_.clock = std::move(clock);
        });
    }
    void select_client(ScoutRestClient client) { locked([&] { selected_ = client; }); }

    // --- what the test reads ---
    struct Record {
        int passes = 0;  // REST reserves taken: one per pass
        int most_at_once = 0;  // passes holding a reserve at the same time
        std::vector<int> reserves;
        std::vector<ScoutRestClient> cleared;
        std::vector<std::size_t> quote_batch_sizes;
        std::vector<std::string> daily_requests;
        int etb_requests = 0;
        std::vector<std::size_t> etb_saves;
        std::vector<std::string> etb_save_folders;  // the saving thread's data folder
        int etb_reloads = 0;
        std::vector<bool> auto_scout_writes;
        int settings_saves = 0;
        int wakes = 0;
        std::vector<bool> applies;
    };
    Record record() const {
        const std::scoped_lock lock(mutex_);
        return record_;
    }
    bool enable_auto_scout() const {
        const std::scoped_lock lock(mutex_);
        return desk_.enable_auto_scout;
    }

    // Waits until `passes` passes have returned their reserve and the runner
    // is idle again; false when that did not happen in time.
    bool wait_for_passes(const ScoutRunner& runner, int passes,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return static_cast<int>(record_.cleared.size()) >= passes; })) {
            return false;
        }
        lock.unlock();
        // The flag is cleared right after the reserve returns.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (runner.running()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    // --- ScoutHost ---
    bool broker_connected() override { return locked([&] { return connected_; }); }
    bool desk_worker_running() override { return locked([&] { return worker_running_; }); }

    Result<std::vector<Quote>> quotes(const std::vector<std::string>& symbols) override {
        hook("quotes", symbols.empty() ? std::string() : symbols.front());
        const std::scoped_lock lock(mutex_);
        const std::size_t index = record_.quote_batch_sizes.size();
        record_.quote_batch_sizes.push_back(symbols.size());
        if (every_batch_fails_ || failing_batches_.count(index) > 0) {
            return Result<std::vector<Quote>>::failure("quotes down", ErrorCode::transport);
        }
        std::vector<Quote> reply;
        for (const std::string& symbol : symbols) {
            const auto found = quotes_.find(symbol);
            if (found != quotes_.end()) reply.push_back(found->second);
        }
        return Result<std::vector<Quote>>::success(std::move(reply));
    }

    Result<std::vector<std::string>> easy_to_borrow() override {
        hook("easy_to_borrow", {});
        const std::scoped_lock lock(mutex_);
        ++record_.etb_requests;
        if (!etb_error_.empty()) return Result<std::vector<std::string>>::failure(etb_error_);
        return Result<std::vector<std::string>>::success(etb_);
    }

    Result<std::vector<Bar>> daily_bars(const std::string& symbol) override {
        hook("daily_bars", symbol);
        const std::scoped_lock lock(mutex_);
        record_.daily_requests.push_back(symbol);
        const auto found = daily_.find(symbol);
        if (found == daily_.end()) return Result<std::vector<Bar>>::failure("no history");
        return Result<std::vector<Bar>>::success(found->second);
    }

    ScoutRestClient set_rest_reserve(int requests) override {
        hook("set_rest_reserve", {});
        const std::scoped_lock lock(mutex_);
        ++record_.passes;
        ++holding_;
        record_.most_at_once = std::max(record_.most_at_once, holding_);
        record_.reserves.push_back(requests);
        return selected_;
    }

    void clear_rest_reserve(ScoutRestClient client) noexcept override {
        {
            const std::scoped_lock lock(mutex_);
            record_.cleared.push_back(client);
            --holding_;
        }
        changed_.notify_all();
    }

    bool etb_usable() override { return locked([&] { return etb_usable_; }); }
    Status save_etb_list(const std::vector<std::string>& symbols) override {
        std::string folder = data_folder_tag();
        locked([&] {
            record_.etb_saves.push_back(symbols.size());
            record_.etb_save_folders.push_back(std::move(folder));
        });
        return Status::success();
    }
    void reload_etb() override {
        locked([&] {
            ++record_.etb_reloads;
            etb_usable_ = true;
        });
    }

    SettingsRecord desk_settings() override { return locked([&] { return desk_; }); }
    ScoutSettingsCopy scout_settings() override { return locked([&] { return ScoutSettingsCopy{desk_, books_}; }); }
    ScoutMarketCopy market() override { return locked([&] { return market_; }); }

    void set_enable_auto_scout(bool on) override {
        locked([&] {
            desk_.enable_auto_scout = on;
            record_.auto_scout_writes.push_back(on);
        });
    }
    void save_settings() override { locked([&] { ++record_.settings_saves; }); }
    void wake_worker() override { locked([&] { ++record_.wakes; }); }
    void apply_scout_picks(bool automatic) override { locked([&] { record_.applies.push_back(automatic); }); }

private:
    template <typename F>
    auto locked(F&& f) const -> decltype(f()) {
        const std::scoped_lock lock(mutex_);
        return f();
    }

    void hook(std::string_view call, const std::string& symbol) {
        if (on_call) on_call(call, symbol);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool connected_ = true;
    bool worker_running_ = true;
    SettingsRecord desk_;
    ScoutBookRecords books_;
    std::vector<std::string> etb_;
    std::string etb_error_ = "no list";
    bool etb_usable_ = true;
    std::map<std::string, Quote> quotes_;
    std::set<std::size_t> failing_batches_;
    bool every_batch_fails_ = false;
    std::map<std::string, std::vector<Bar>> daily_;
    ScoutMarketCopy market_;
    ScoutRestClient selected_ = ScoutRestClient::tradier;
    int holding_ = 0;
    Record record_;
};

}  // namespace kestrune::testing
