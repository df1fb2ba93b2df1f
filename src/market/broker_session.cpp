#include "market/broker_session.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"

namespace kestrune {

BrokerSession::BrokerSession(TradierEndpoints tradier_endpoints, AlpacaEndpoints alpaca_endpoints, Clock& wall_clock,
                             Clock& interval_clock, std::chrono::milliseconds alpaca_stream_receive_timeout)
    : tradier_("", true, std::move(tradier_endpoints), wall_clock, interval_clock),
      alpaca_(std::move(alpaca_endpoints), wall_clock, interval_clock, alpaca_stream_receive_timeout) {}

void BrokerSession::configure(const SettingsRecord& desk) {
    std::scoped_lock control(control_mutex_);
    tradier_.stop_stream();
    alpaca_.stop_stream();

    const std::string broker = normalize_broker_name(desk.broker);
    const bool alpaca = is_alpaca_broker(broker);
    const bool sip = broker == "alpaca_pro";
    QuoteCallback callback;
    {
        std::scoped_lock lock(mutex_);
        broker_ = broker;
        callback = quote_callback_;
    }
    alpaca_sip_.store(sip);
    // The credentials go in before the selection flips, so that a forwarder
    // that sees the new broker also finds its keys.
    if (alpaca) alpaca_.set_credentials(desk.alpaca_key, desk.alpaca_secret, desk.alpaca_paper, sip);
    else tradier_.set_credentials(desk.tradier_token, desk.production);
    use_alpaca_.store(alpaca);

    tradier_.set_quote_callback(callback);
    alpaca_.set_quote_callback(callback);
}

void BrokerSession::set_quote_callback(QuoteCallback callback) {
    std::scoped_lock control(control_mutex_);
    {
        std::scoped_lock lock(mutex_);
        quote_callback_ = callback;
    }
    tradier_.set_quote_callback(callback);
    alpaca_.set_quote_callback(std::move(callback));
}

std::string BrokerSession::broker() const {
    std::scoped_lock lock(mutex_);
    return broker_;
}

bool BrokerSession::has_credentials() const {
    return use_alpaca() ? alpaca_.has_credentials() : tradier_.has_credentials();
}

Result<std::vector<SymbolMatch>> BrokerSession::lookup(const std::string& query) {
    return use_alpaca() ? alpaca_.lookup(query) : tradier_.lookup(query);
}

Result<std::vector<SymbolMatch>> BrokerSession::search(const std::string& query) {
    return use_alpaca() ? alpaca_.search(query) : tradier_.search(query);
}

Result<std::vector<Quote>> BrokerSession::quotes(const std::vector<std::string>& symbols) {
    return use_alpaca() ? alpaca_.quotes(symbols) : tradier_.quotes(symbols);
}

Result<std::vector<std::string>> BrokerSession::easy_to_borrow() {
    return use_alpaca() ? alpaca_.easy_to_borrow() : tradier_.easy_to_borrow();
}

Result<std::vector<Bar>> BrokerSession::intraday_bars(const std::string& symbol, const std::string& interval,
                                                      int days) {
    return use_alpaca() ? alpaca_.intraday_bars(symbol, interval, days)
                        : tradier_.intraday_bars(symbol, interval, days);
}

Result<std::vector<Bar>> BrokerSession::daily_bars(const std::string& symbol) {
    return use_alpaca() ? alpaca_.daily_bars(symbol) : tradier_.daily_bars(symbol);
}

Result<AccountBalances> BrokerSession::balances() {
    return use_alpaca() ? alpaca_.balances() : tradier_.balances();
}

std::string BrokerSession::account_base_url() const {
    return use_alpaca() ? alpaca_.trading_base_url() : tradier_.base_url();
}

Result<std::vector<Position>> BrokerSession::positions(std::vector<UnheldPosition>* unheld) {
    if (unheld == nullptr) return use_alpaca() ? alpaca_.positions() : tradier_.positions();
    unheld->clear();
    Result<std::vector<Position>> read = use_alpaca() ? alpaca_.positions(unheld) : tradier_.positions(unheld);
    for (const UnheldPosition& position : *unheld) name_once(position.why, "not taken into the desk's rows");
    return read;
}

void BrokerSession::name_once(const std::string& why, const char* what_became) {
    // A reply that changes its figure on every read is named on each; the
    // memory stays small all the same.
    constexpr std::size_t kMostNamed = 256;
    {
        std::scoped_lock lock(mutex_);
        if (named_.size() >= kMostNamed) named_.clear();
        if (!named_.insert(why).second) return;
    }
    log_warning(use_alpaca() ? "ALPACA" : "TRADIER", why + " \u2014 " + what_became);
}

Result<BrokerOrder> BrokerSession::order(const std::string& order_id) {
    return use_alpaca() ? alpaca_.order(order_id) : tradier_.order(order_id);
}

Result<std::vector<BrokerOrder>> BrokerSession::orders(std::vector<UntrueOrder>* untrue) {
    std::vector<UntrueOrder> left_out;
    Result<std::vector<BrokerOrder>> read = use_alpaca() ? alpaca_.orders(&left_out) : tradier_.orders(&left_out);
    for (const UntrueOrder& order : left_out) name_once(order.why, "left out of the orders list");
    if (untrue != nullptr) *untrue = std::move(left_out);
    return read;
}

Result<MarketClock> BrokerSession::clock() { return use_alpaca() ? alpaca_.clock() : tradier_.clock(); }

void BrokerSession::start_stream(std::vector<std::string> symbols) {
    std::scoped_lock control(control_mutex_);
    if (use_alpaca()) {
        tradier_.stop_stream();
        alpaca_.start_stream(std::move(symbols));
    } else {
        alpaca_.stop_stream();
        tradier_.start_stream(std::move(symbols));
    }
}

Quote BrokerSession::cached_quote(const std::string& symbol) const {
    return use_alpaca() ? alpaca_.cached_quote(symbol) : tradier_.cached_quote(symbol);
}

std::string BrokerSession::stream_status() const {
    return use_alpaca() ? alpaca_.stream_status() : tradier_.stream_status();
}

RestUsage BrokerSession::rest_usage() {
    if (!use_alpaca()) return tradier_.rest_usage();
    // One Alpaca window serves every request; it is shown as market data.
    const int limit = std::max(1, alpaca_.cap_per_minute());
    RestUsage usage;
    usage.market_used = alpaca_.requests_in_window();
    usage.market_limit = limit;
    usage.account_limit = limit;
    usage.trading_limit = limit;
    return usage;
}

void BrokerSession::set_rest_reserve(int requests) {
    const int reserve = requests < 1 ? 0 : requests;
    if (use_alpaca()) alpaca_.set_reserve(reserve);
    else tradier_.set_rest_reserve(reserve);
}

}  // namespace kestrune
