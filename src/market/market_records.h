#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/time/clock.h"
#include "foundation/time/market_session.h"
#include "market/order_side.h"

namespace kestrune {

// The last known state of one symbol.
struct Quote {
    std::string symbol;
    std::string description;
    double bid = 0;
    double ask = 0;
    double last = 0;  // last trade, or the reader's fallback price
    double premarket_price = 0;
    double volume = 0;  // cumulative for the trading day
    double average_volume = 0;
    double bid_size = 0;
    double ask_size = 0;
    double last_size = 0;
    // Event kind that last changed the quote: "quote", "trade", "tradex",
    // "timesale" or "summary".
    std::string source;
    std::int64_t updated_ms = 0;
};

// One price bar.
struct Bar {
    std::int64_t t_ms = 0;  // bar start, epoch ms; 0 when the reply gave no usable time
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
};

// One broker position; quantity is negative for a short.
struct Position {
    std::string symbol;
    std::int32_t quantity = 0;
    double cost_basis = 0;
    double avg_price = 0;
};

// A position a reply lists that the desk cannot hold as a row: a figure no
// account can hold (a fractional quantity among them) or a symbol that is
// no ticker. `why` names it as the refused read would.
struct UnheldPosition {
    std::string symbol;  // as the reply writes it
    std::string why;
};

// An order a list reply holds whose share counts cannot be true
// (order_reply_rules.h): left out of the list, so that the rest of it
// stands. `why` names it as the refused read would.
struct UntrueOrder {
    std::string id;
    std::string tag;     // the client order id, as the reply writes it
    std::string symbol;  // as the reply writes it
    std::string why;
};

// One broker order, or one leg of a multi-leg order (legs follow their parent
// as orders of their own).
struct BrokerOrder {
    std::string id;
    std::string tag;  // client order id the desk attached, empty when none
    std::string symbol;
    // None when the broker named a side the desk does not trade.
    std::optional<OrderSide> side;
    std::string status;
    std::string type;
    std::string duration;
    std::int64_t quantity = 0;
    double avg_fill_price = 0;
    double exec_quantity = 0;
    double remaining_quantity = 0;
    double last_fill_price = 0;
    double stop_price = 0;
    double price = 0;
    // The order that carries on in this one's place when a change replaced
    // it (Alpaca books a change as a new order); empty otherwise. Such an
    // order reads as "canceled".
    std::string replaced_by;
};

struct AccountBalances {
    double equity = 0;
    double buying_power = 0;
    double cash = 0;
    double cash_available = 0;
    double unsettled_funds = 0;
    double pending_cash = 0;
    // A reported cash-available figure marks a cash account, whose settled
    // cash the desk caps by cash_available.
    bool cash_available_known = false;
    double margin_call = 0;
    bool margin_call_known = false;
};

struct MarketClock {
    std::string state = "unknown";
    std::string next_state;
    std::string date;
    std::string next_change;
    std::int64_t timestamp = 0;  // epoch seconds where the broker gives one

    // The trading-day rules of foundation/market_session.h on this clock.
    MarketClockView view() const { return {state, next_state, date, next_change, timestamp}; }
    std::int64_t timestamp_seconds(const Clock& time_source = system_clock()) const;
    int seconds_to_open(const Clock& time_source = system_clock()) const;
    int phase(const Clock& time_source = system_clock()) const;
};

// One symbol-search result; results without a symbol are never delivered.
struct SymbolMatch {
    std::string symbol;
    std::string description;
    std::string type;
    std::string exchange;
};

// What the desk asks a broker to place.
struct OrderRequest {
    std::string symbol;
    OrderSide side = OrderSide::buy;
    std::int32_t quantity = 0;
    double limit_price = 0;  // also the take-profit leg of an "oco" exit
    double stop_price = 0;   // also the stop leg of an "oco" exit
    std::string type = "limit";
    std::string duration = "day";
    std::string order_class = "equity";  // or "oco": always good-till-cancelled
    std::string note;
    std::string tag;  // client order id; empty lets the adapter or broker choose
};

// Summary of one option chain around an underlying price.
struct OptionSnapshot {
    double atm_iv = 0;
    double call_volume = 0;
    double put_volume = 0;
    double total_volume = 0;
};

// Tradier request budget of the current minute, per request class.
struct RestUsage {
    std::int32_t market_used = 0;
    std::int32_t market_limit = 0;
    std::int32_t account_used = 0;
    std::int32_t account_limit = 0;
    std::int32_t trading_used = 0;
    std::int32_t trading_limit = 0;
};

// Whether the book is crossed (bid above ask): one of the two sides is wrong
// and nothing tells which, so neither is a price for a stop, an exit or a
// mark. The last trade stands on its own.
bool quote_crossed(const Quote& quote);

// The price the desk values a symbol at: the mid when both sides are quoted,
// else the last trade, else whichever side is there; 0 (no price) for an
// empty quote. A crossed book's sides do not count.
double reference_price(const Quote& quote);

// Whether the quote's latest change was a trade print.
bool is_trade_print(const Quote& quote);

}  // namespace kestrune
