#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/net/http_client.h"
#include "foundation/result.h"
#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "market/tradier/rest_budget.h"
#include "market/tradier/tradier_stream.h"

namespace kestrune {

// Where the client sends its requests. Compiled in so that nothing read from
// files or the environment can send the token to another host; tests pass
// loopback addresses.
struct TradierEndpoints {
    std::string production = "https://api.tradier.com";
    std::string sandbox = "https://sandbox.tradier.com";
    std::string stream = "wss://ws.tradier.com";
};

// The desk's client of the Tradier brokerage API. One instance is shared by
// the desk worker, the Scout, the stream thread and the user interface; every
// REST call goes through `request`, which keeps all of them inside one
// request budget. Every member is safe from any thread unless its comment
// says otherwise.
//
// Lock order: state_mutex_ is never held while the budget's lock is taken,
// a request is in flight or the quote callback runs, nor with the stream's
// locks.
class TradierClient final : public ISymbolSearch, public TradierStreamSource {
public:
    using QuoteCallback = std::function<void(const Quote&)>;

    static constexpr int kIntradayCacheSeconds = 20;
    static constexpr int kDailyCacheSeconds = 900;

    // The wall clock dates requests and stamps quotes; the interval clock
    // runs the request budget and the bar cache ages. A reply larger than
    // max_reply_bytes is a failed request.
    TradierClient(std::string token, bool production, TradierEndpoints endpoints = {},
                  Clock& wall_clock = system_clock(), Clock& interval_clock = steady_clock(),
                  std::size_t max_reply_bytes = kMaxBrokerReplyBytes);
    ~TradierClient() override;

    // Stores the token and endpoint, forgets the account id and resets the
    // budget's limits to the endpoint's allowance.
    void set_credentials(std::string token, bool production);
    bool has_credentials() const override;
    bool production() const;
    // The versioned REST base of the selected endpoint, ending in "/v1".
    std::string base_url() const;
    const TradierEndpoints& endpoints() const { return endpoints_; }

    // The one way a REST call leaves the client. `query` and `body` are
    // already encoded. Only 2xx replies come back as a response; everything
    // else is an English error text. The token never comes back in either:
    // it is masked in every reply body. A cancelled `cancel` ends the budget
    // wait or the request in flight at once.
    Result<HttpResponse> request(std::string_view method, std::string_view path,
                                 std::string_view query, std::string_view body, Cancellation* cancel = nullptr);

    std::optional<std::vector<Bar>> cached_bars(const std::string& key, int max_age_seconds) const;
    void cache_bars(const std::string& key, std::vector<Bar> bars);

    // The corporate-calendars reply body, unread; "[]" for no symbols.
    Result<std::string> corporate_calendars(const std::vector<std::string>& symbols);

    // Requests held back from the market class for other users; below 1 is 0.
    void set_rest_reserve(int requests);
    int rest_reserve() const { return rest_reserve_.load(); }
    RestUsage rest_usage() { return budget_.usage(); }
    // Ends every wait for room under the REST cap of a request that carries
    // no cancellation of its own (it fails as cancelled), until
    // allow_budget_waits: a desk stopping must not sit out a minute of cap.
    void end_budget_waits() { budget_waits_.cancel(); }
    void allow_budget_waits() { budget_waits_.reset(); }

    // Market data. Every request here counts against the market class.

    // One request for all symbols; each quote replaces its cache entry and
    // is announced.
    Result<std::vector<Quote>> quotes(const std::vector<std::string>& symbols, Cancellation* cancel = nullptr);
    Result<std::vector<SymbolMatch>> lookup(const std::string& query) override;
    Result<std::vector<SymbolMatch>> search(const std::string& query) override;
    Result<std::vector<std::string>> easy_to_borrow();
    Result<std::vector<std::string>> option_expirations(const std::string& symbol);
    // The chain of the nearest expiration not before today (UTC).
    Result<OptionSnapshot> option_snapshot(const std::string& symbol, double underlying_price);
    // Time-and-sales bars; the day count is capped by the interval.
    Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string& interval, int days);
    // About 500 calendar days of daily bars.
    Result<std::vector<Bar>> daily_bars(const std::string& symbol);
    Result<MarketClock> clock();
    Result<std::string> market_state();
    // One line on the endpoint, market state, quotes and bars.
    Result<std::string> probe();

    void set_quote_callback(QuoteCallback callback);
    // Calls the quote callback, outside the state lock, for a quote that
    // carries a symbol and a usable price.
    void notify_quote(const Quote& quote);

    // Account and orders. The account id is looked up once per credentials.

    // The account of the token, "" when none was found; never fails.
    std::string account_id();
    Result<AccountBalances> balances();
    // With `unheld` given, positions the desk cannot hold as rows go there
    // instead of failing the read (tradier_replies_account.h).
    Result<std::vector<Position>> positions(std::vector<UnheldPosition>* unheld = nullptr);
    Result<BrokerOrder> order(const std::string& order_id);
    // Every stock order of the account with its tag, legs of one-cancels-other
    // and bracket orders as rows of their own. With `untrue` given, an order
    // whose share counts cannot be true goes there instead of failing the
    // read (tradier_replies_account.h).
    Result<std::vector<BrokerOrder>> orders(std::vector<UntrueOrder>* untrue = nullptr);
    // The broker's order id.
    Result<std::string> place_order(const OrderRequest& request);
    // A change keeps the order's id, which these return.
    Result<std::string> modify_stop(const std::string& order_id, double stop_price);
    // An empty duration means "gtc".
    Result<std::string> modify_limit(const std::string& order_id, double limit_price, const std::string& duration);
    Status cancel_order(const std::string& order_id);

    // A copy of the cached quote of exactly that symbol, or an empty quote.
    Quote cached_quote(const std::string& symbol) const;

    // The market-event stream; see TradierStream. Safe from any thread but
    // the stream thread. `start_stream` replaces the symbols and starts the
    // thread only when none runs (then it returns true); while one runs, the
    // stream resubscribes to the new symbols.
    void set_stream_symbols(std::vector<std::string> symbols) { stream_.set_symbols(std::move(symbols)); }
    std::vector<std::string> stream_symbols() const { return stream_.symbols(); }
    bool start_stream(std::vector<std::string> symbols) { return stream_.start(std::move(symbols)); }
    // Returns within about a second.
    void stop_stream() { stream_.stop(); }
    bool stream_running() const { return stream_.running(); }
    std::string stream_status() const { return stream_.status(); }
    // Merges every event of one received stream message into the quote cache
    // and announces each merged quote.
    void on_stream_message(const std::string& text) override;

private:
    struct Credentials {
        std::string token;
        bool production = true;
    };
    struct CachedBars {
        std::int64_t stored_ms = 0;
        std::vector<Bar> bars;
    };

    // The stream's side of the client: the seed is a quotes request, the
    // session a REST call that falls back to the events endpoint.
    Status seed_quotes(const std::vector<std::string>& symbols, Cancellation& cancel) override;
    Result<TradierStreamSession> open_stream_session(Cancellation& cancel) override;

    Credentials credentials() const;
    std::string host(bool production) const;
    // Logs once per client that option business was left out of a reply.
    void note_option_business(std::size_t left_out);

    const TradierEndpoints endpoints_;
    const std::size_t max_reply_bytes_;
    Clock& wall_clock_;
    Clock& interval_clock_;
    RestBudget budget_;
    Cancellation budget_waits_;  // stands in for a request's missing cancellation, in the budget wait only

    mutable std::mutex state_mutex_;
    Credentials credentials_;  // guarded by state_mutex_
    std::string account_id_;   // guarded by state_mutex_; found lazily per token
    std::uint64_t credentials_generation_ = 0;  // guarded by state_mutex_
    std::unordered_map<std::string, Quote> quote_cache_;
    std::unordered_map<std::string, CachedBars> bar_cache_;
    QuoteCallback quote_callback_;

    std::atomic<int> rest_reserve_{0};
    std::atomic<bool> option_business_logged_{false};

    // Last, so the stream thread is joined before the members it uses go.
    TradierStream stream_;
};

// Whether a reply means Tradier's rate limit was hit: 429, or an error reply
// that speaks of a quota violation.
bool is_tradier_rate_limited(int status, std::string_view body);

}  // namespace kestrune
