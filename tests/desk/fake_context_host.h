/*
 * Answers the market context's questions from values a test sets beforehand, so no broker is
 * needed. Setters and answers share one mutex. The counted calls go through one private step,
 * which raises the count and then runs the test's hooks before the answer is read. Hooks therefore
 * run with that mutex held, so a hook must not call back into the fake, nor wait for a thread that
 * does.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desk/market_context.h"

namespace kestrune::testing {

// The broker session as the market context sees it: answers from tables,
// counts every call by name, and runs `during_call` inside each call, so a
// test can look at the context while it waits on its host. Safe from any
// thread.
class FakeContextHost final : public ContextHost {
public:
    Result<MarketClock> market_clock() override {
        const std::scoped_lock lock(mutex_);
        // Noted before the failure is decided, so a failed clock read is counted and runs its
        // hooks too.
        note("market_clock");
        if (clock_fails_) return Result<MarketClock>::failure("clock unreachable");
        return Result<MarketClock>::success(clock_);
    }
    Result<std::vector<Bar>> daily_bars(const std::string& ticker) override {
        const std::scoped_lock lock(mutex_);
        note("daily_bars");
        const auto it = daily_.find(ticker);
        // A ticker never set fails, while one set to an empty list succeeds with no bars, so a
        // test can stage either case.
        if (it == daily_.end()) return Result<std::vector<Bar>>::failure("no bars for " + ticker);
        return Result<std::vector<Bar>>::success(it->second);
    }
    // The symbols asked for are ignored: the whole quote table comes back, even for names the
    // caller did not list.
    Result<std::vector<Quote>> quotes(const std::vector<std::string>&) override {
        const std::scoped_lock lock(mutex_);
        note("quotes");
        return Result<std::vector<Quote>>::success(quotes_);
    }
    Result<std::vector<std::string>> easy_to_borrow() override {
        const std::scoped_lock lock(mutex_);
        note("easy_to_borrow");
        // etb_ok_ starts false, so this fails until set_etb has been called, and fails again after
        // a set_etb with ok = false.
        if (!etb_ok_) return Result<std::vector<std::string>>::failure("no list");
        return Result<std::vector<std::string>>::success(etb_);
    }
    // Not noted, and neither is market_requests_used: no hook runs here and calls("uses_alpaca")
    // stays 0.
    bool uses_alpaca() override {
        const std::scoped_lock lock(mutex_);
        return alpaca_;
    }
    std::int32_t market_requests_used() override {
        const std::scoped_lock lock(mutex_);
        return market_used_;
    }
    Result<OptionSnapshot> option_snapshot(const std::string&, double) override {
        const std::scoped_lock lock(mutex_);
        note("option_snapshot");
        return Result<OptionSnapshot>::success(OptionSnapshot{});
    }
    EarningsFetch earnings_fetch() override {
        EarningsFetch fetch;
        fetch.has_credentials = [] { return true; };
        // Making the fetch counts nothing; each run of this callback does. It holds a plain
        // pointer to the fake, so the fake must outlive every copy of the fetch.
        fetch.corporate_calendars = [this](const std::vector<std::string>& symbols) {
            const std::scoped_lock lock(mutex_);
            note("corporate_calendars");
            asked_symbols_.push_back(symbols);
            return Result<std::string>::success(calendars_);
        };
        return fetch;
    }

    // Leaving out `fails` also clears a failure set earlier.
    void set_clock(MarketClock clock, bool fails = false) {
        const std::scoped_lock lock(mutex_);
        clock_ = std::move(clock);
        clock_fails_ = fails;
    }
    void set_daily(const std::string& ticker, std::vector<Bar> bars) {
        const std::scoped_lock lock(mutex_);
        daily_[ticker] = std::move(bars);
    }
    void set_quotes(std::vector<Quote> quotes) {
        const std::scoped_lock lock(mutex_);
        quotes_ = std::move(quotes);
    }
    void set_etb(std::vector<std::string> names, bool ok = true) {
        const std::scoped_lock lock(mutex_);
        etb_ = std::move(names);
        etb_ok_ = ok;
    }
    void set_alpaca(bool on) {
        const std::scoped_lock lock(mutex_);
        alpaca_ = on;
    }
    void set_market_used(std::int32_t used) {
        const std::scoped_lock lock(mutex_);
        market_used_ = used;
    }
    void set_calendars(std::string body) {
        const std::scoped_lock lock(mutex_);
        calendars_ = std::move(body);
    }
    // Runs inside every counted call, with the fake's own lock held.
    void set_during_call(std::function<void()> hook) {
        const std::scoped_lock lock(mutex_);
        during_call_ = std::move(hook);
    }
    // The same, inside the calls of one name only.
    void set_during(const std::string& name, std::function<void()> hook) {
        const std::scoped_lock lock(mutex_);
        during_named_[name] = std::move(hook);
    }
    // A name that was never noted gives 0, and so does a misspelled one, so a check for zero calls
    // needs the exact name.
    int calls(const std::string& name) const {
        const std::scoped_lock lock(mutex_);
        const auto it = calls_.find(name);
        return it == calls_.end() ? 0 : it->second;
    }
    std::vector<std::vector<std::string>> asked_symbols() const {
        const std::scoped_lock lock(mutex_);
        return asked_symbols_;
    }

private:
    // The caller must already hold mutex_. The count rises first, then the general hook runs, then
    // the one for this name: with both set, a "quotes" call runs two hooks and a "daily_bars" call
    // only the general one.
    void note(const std::string& name) {
        ++calls_[name];
        if (during_call_) during_call_();
        const auto named = during_named_.find(name);
        if (named != during_named_.end() && named->second) named->second();
    }

    // Guards every field below.
    mutable std::mutex mutex_;
    MarketClock clock_;
    bool clock_fails_ = false;
    std::map<std::string, std::vector<Bar>> daily_;
    std::vector<Quote> quotes_;
    std::vector<std::string> etb_;
    bool etb_ok_ = false;
    bool alpaca_ = false;
    std::int32_t market_used_ = 0;
    std::string calendars_ = "[]";
    std::function<void()> during_call_;
    std::map<std::string, std::function<void()>> during_named_;
    std::map<std::string, int> calls_;
    std::vector<std::vector<std::string>> asked_symbols_;
};

}  // namespace kestrune::testing
