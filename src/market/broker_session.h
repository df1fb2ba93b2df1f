#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/net/websocket_client.h"
#include "foundation/result.h"
#include "foundation/settings/settings_record.h"
#include "foundation/time/clock.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/broker_interfaces.h"
#include "market/market_records.h"
#include "market/tradier/tradier_client.h"

namespace kestrune {

// The desk's one point of contact with the brokers' market and account data.
// It owns both clients for the life of the desk and routes every read, the
// stream control and the quote callback to the one the desk settings select.
// Orders do not pass through here: the order adapters point at the clients.
//
// Configuring may happen while other threads forward: the selection flags
// are atomics and the broker text and callback sit under `mutex_`, which is
// never held while a client is called. `configure`, `set_quote_callback` and
// `start_stream` run one at a time under `control_mutex_`, so two threads
// connecting at once cannot leave both streams running or a client with a
// callback the session has already replaced. They wait for stream threads to
// end, so the quote callback must never call them.
//
// Lock order: `control_mutex_`, then `mutex_` or a client's own locks.
class BrokerSession final : public ISymbolSearch {
public:
    using QuoteCallback = std::function<void(const Quote&)>;

    // Both clients share the clocks: the wall clock for time stamps and
    // dates, the interval clock for request windows, cache ages and waits.
    // The receive timeout bounds how long an Alpaca stream read waits before
    // it looks at changed symbols.
    explicit BrokerSession(TradierEndpoints tradier_endpoints = {}, AlpacaEndpoints alpaca_endpoints = {},
                           Clock& wall_clock = system_clock(), Clock& interval_clock = steady_clock(),
                           std::chrono::milliseconds alpaca_stream_receive_timeout =
                               WebSocketClient::kDefaultReceiveTimeout);
    BrokerSession(const BrokerSession&) = delete;
    BrokerSession& operator=(const BrokerSession&) = delete;

    // Stops both streams, selects the broker of the settings and gives only
    // that client the new credentials; starts nothing.
    void configure(const SettingsRecord& desk);
    void set_quote_callback(QuoteCallback callback);

    bool use_alpaca() const { return use_alpaca_.load(); }
    bool alpaca_sip() const { return alpaca_sip_.load(); }
    // The normalised broker key of the last configuration.
    std::string broker() const;

    TradierClient& tradier() { return tradier_; }
    AlpacaDesk& alpaca() { return alpaca_; }
    // The address of the selected broker's account host (balances,
    // positions, orders), as a failure that names the host shows it.
    std::string account_base_url() const;

    bool has_credentials() const override;
    Result<std::vector<SymbolMatch>> lookup(const std::string& query) override;
    Result<std::vector<SymbolMatch>> search(const std::string& query) override;
    Result<std::vector<Quote>> quotes(const std::vector<std::string>& symbols);
    Result<std::vector<std::string>> easy_to_borrow();
    Result<std::vector<Bar>> intraday_bars(const std::string& symbol, const std::string& interval, int days);
    Result<std::vector<Bar>> daily_bars(const std::string& symbol);
    Result<AccountBalances> balances();
    // A position the desk cannot hold as a row fails the read; with
    // `unheld` given, it goes there instead, and the Log names each such
    // position once.
    Result<std::vector<Position>> positions(std::vector<UnheldPosition>* unheld = nullptr);
    Result<BrokerOrder> order(const std::string& order_id);
    // Alpaca lists the open orders; Tradier every order of the account. An
    // order whose share counts cannot be true is left out, so that the rest
    // of the list stands, and goes to `untrue` when given; the Log names
    // each such order once.
    Result<std::vector<BrokerOrder>> orders(std::vector<UntrueOrder>* untrue = nullptr);
    Result<MarketClock> clock();

    // Stops the other broker's stream and starts the selected one, once;
    // while it runs, later calls only replace its symbols.
    void start_stream(std::vector<std::string> symbols);
    Quote cached_quote(const std::string& symbol) const;
    std::string stream_status() const;
    RestUsage rest_usage();
    // Requests per minute held back from the selected client; below 1 is 0.
    void set_rest_reserve(int requests);

private:
    // Logs `why` with `what_became`, unless the Log already gave that text.
    void name_once(const std::string& why, const char* what_became);

    std::atomic<bool> use_alpaca_{false};
    std::atomic<bool> alpaca_sip_{false};
    mutable std::mutex mutex_;
    std::string broker_ = "tradier";  // guarded by mutex_
    QuoteCallback quote_callback_;    // guarded by mutex_
    std::set<std::string> named_;  // guarded by mutex_: the reasons the Log gave
    std::mutex control_mutex_;
    // Destroyed in reverse order: the Alpaca client (and its stream) first.
    TradierClient tradier_;
    AlpacaDesk alpaca_;
};

}  // namespace kestrune
