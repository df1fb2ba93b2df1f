#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/net/http_client.h"
#include "foundation/net/websocket_client.h"
#include "foundation/result.h"
#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"
#include "market/alpaca/alpaca_endpoints.h"
#include "market/alpaca/alpaca_pacing.h"
#include "market/alpaca/alpaca_stream.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"

namespace kestrune {

// The Alpaca broker: trading REST of a paper or live account, market-data
// REST on the IEX or SIP feed, and the market-data stream. Every REST call
// goes through `request`, which checks the keys, paces under the per-minute
// cap and turns every non-2xx reply into an English text.
//
// Every member is safe from any thread unless its comment says otherwise.
// Locks: `state_mutex_` guards credentials, feed, cap, the caches and the
// callback; the pacing window and the stream have their own. None is held
// with another, nor across a request, a sleep or the quote callback.
class AlpacaDesk final : public ISymbolSearch, public AlpacaStreamSource {
public:
    using QuoteCallback = std::function<void(const Quote&)>;

    static constexpr int kIexCap = 150;
    static constexpr int kSipCap = 10'000;

    // The wall clock stamps quotes, dates bar requests and numbers client
    // order ids; the interval clock runs the pacing window, the bar cache
    // ages and the stream's waits, so a wall-clock jump cannot stall
    // requests. The receive timeout bounds how long a stream read waits; a
    // reply larger than max_reply_bytes is a failed request.
    explicit AlpacaDesk(AlpacaEndpoints endpoints = {}, Clock& wall_clock = system_clock(),
                        Clock& interval_clock = steady_clock(),
                        std::chrono::milliseconds stream_receive_timeout = WebSocketClient::kDefaultReceiveTimeout,
                        std::size_t max_reply_bytes = kMaxBrokerReplyBytes);
    ~AlpacaDesk() override;
    AlpacaDesk(const AlpacaDesk&) = delete;
    AlpacaDesk& operator=(const AlpacaDesk&) = delete;

    // Credentials and account kind. The SIP flag selects the paid feed and its
    // larger request cap.
    void set_credentials(const std::string& key_id, const std::string& secret, bool paper, bool sip);
    bool has_credentials() const override;
    bool paper() const;
    // The trading host of the account kind (account, positions, orders).
    std::string trading_base_url() const;
    std::string feed() const;
    int cap_per_minute() const;
    // "SIP (Alpaca Pro)" or "IEX (free tier)".
    std::string feed_label() const override;

    // The central request: the reply body of a 2xx answer, or an error text;
    // the key and secret are masked in every reply body. `query` is already
    // encoded and has no leading "?". A cancelled `cancel` ends the pacing
    // wait or the request in flight at once.
    Result<std::string> request(bool data_host, const std::string& method, const std::string& path,
                                const std::string& query, const std::string& body, Cancellation* cancel = nullptr);
    Result<std::string> get(const std::string& path, const std::string& query, Cancellation* cancel = nullptr);

    int requests_in_window() const;
    void set_reserve(int n);
    int reserve() const { return pacing_.reserve(); }

    // Market data.
    Result<MarketClock> clock();
    // Every quote read is merged into the cache and announced to the callback.
    Result<std::vector<Quote>> quotes(const std::vector<std::string>& symbols, Cancellation* cancel = nullptr);
    void set_quote_callback(QuoteCallback callback);
    void merge_quote(Quote quote);
    Quote cached_quote(const std::string& symbol) const;
    // `timeframe` is Alpaca's ("1Min", "5Min", "15Min", "1Day").
    Result<std::vector<Bar>> bars(const std::string& symbol, const std::string& timeframe, int days);
    Result<std::vector<Bar>> daily_bars(const std::string& symbol);
    // Regular-session bars only; `interval` as the desk writes it ("5min").
    Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string& interval, int days);
    Result<OptionSnapshot> option_snapshot() const;
    // One line describing the connection, for the connect step.
    Result<std::string> probe();

    // Account and orders, on the trading host of the account kind.
    Result<AccountBalances> balances();
    // With `unheld` given, positions the desk cannot hold as rows go there
    // instead of failing the read (alpaca_trading_replies.h).
    Result<std::vector<Position>> positions(std::vector<UnheldPosition>* unheld = nullptr);
    // Open orders, legs following their parent. With `untrue` given, an
    // order whose share counts cannot be true goes there instead of failing
    // the read (alpaca_trading_replies.h).
    Result<std::vector<BrokerOrder>> orders(std::vector<UntrueOrder>* untrue = nullptr);
    Result<BrokerOrder> order(const std::string& order_id);
    // The order the desk sent with this client order id, open or closed; a
    // failure with ErrorCode::not_found when Alpaca has none, so that after a
    // lost reply the desk can tell "never arrived" from "could not ask".
    Result<BrokerOrder> order_by_client_id(const std::string& client_order_id);
    // The broker's order id.
    Result<std::string> place_order(const OrderRequest& request);
    // A change is a replacement: Alpaca ends the order "replaced" and books
    // the changed one under a new id, which these return.
    Result<std::string> modify_stop(const std::string& order_id, double stop_price);
    // An empty duration means "gtc".
    Result<std::string> modify_limit(const std::string& order_id, double limit_price, const std::string& duration);
    Status cancel_order(const std::string& order_id);
    Result<std::vector<std::string>> easy_to_borrow();
    // Never an error: a failure gives an empty list.
    Result<std::vector<SymbolMatch>> lookup(const std::string& query) override;
    Result<std::vector<SymbolMatch>> search(const std::string& query) override;

    // Market-data stream; see AlpacaStream. Safe from any thread but the
    // stream thread. `start_stream` replaces the symbols and starts the
    // thread only when none runs (then it returns true); while one runs, the
    // stream resubscribes to the new symbols.
    void set_stream_symbols(std::vector<std::string> symbols) { stream_.set_symbols(std::move(symbols)); }
    std::vector<std::string> stream_symbols() const { return stream_.symbols(); }
    bool start_stream(std::vector<std::string> symbols) { return stream_.start(std::move(symbols)); }
    // Returns within about a second.
    void stop_stream() { stream_.stop(); }
    bool stream_running() const { return stream_.running(); }
    std::string stream_status() const { return stream_.status(); }
    // One received stream message: quote and trade events go through the
    // merge, error events to the log.
    void on_stream_message(const std::string& text) override;

private:
    struct BarCacheEntry {
        std::int64_t stored_at_ms = 0;
        std::vector<Bar> bars;
    };
    struct Credentials {
        std::string key_id;
        std::string secret;
        bool paper = true;
    };

    // The stream's side of the desk: the seed is a quotes request, the login
    // the current keys and feed.
    Status seed_quotes(const std::vector<std::string>& symbols, Cancellation& cancel) override;
    AlpacaStreamLogin stream_login() const override;

    Credentials credentials() const;
    std::string next_client_order_id(const std::string& prefix);
    Result<std::string> trading(const std::string& method, const std::string& path,
                                const std::string& body = {});
    // PATCHes the order with `change`, for no more shares than it still has
    // to trade; the id of the order that stands after it.
    Result<std::string> replace_order(const std::string& order_id, nlohmann::json change);
    // One PATCH; the replacement's id.
    Result<std::string> send_change(const std::string& order_id, const nlohmann::json& change);
    // The replacement `replacement` of `replaced` asks for `asked` shares of
    // an order of `quantity`: when the replaced order executed more before
    // the change took, the replacement is cut to the shares really left (or
    // cancelled when none are); the id of the order that stands.
    Result<std::string> fit_replacement(const std::string& replaced, const std::string& replacement, double quantity,
                                        double asked);

    const AlpacaEndpoints endpoints_;
    Clock& wall_clock_;
    Clock& interval_clock_;
    const std::size_t max_reply_bytes_;

    mutable std::mutex state_mutex_;
    std::string key_id_;
    std::string secret_;
    bool paper_ = true;
    std::string feed_ = "iex";
    int cap_per_minute_ = kIexCap;
    std::unordered_map<std::string, Quote> quote_cache_;
    std::unordered_map<std::string, BarCacheEntry> bar_cache_;
    QuoteCallback quote_callback_;

    AlpacaPacing pacing_;
    std::atomic<std::int32_t> order_sequence_{1};
    // Last, so the stream thread is joined before the members it uses go.
    AlpacaStream stream_;
};

}  // namespace kestrune
