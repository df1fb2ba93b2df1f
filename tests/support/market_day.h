#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_alpaca.h"
#include "support/fake_clock.h"
#include "support/fake_tradier.h"

namespace kestrune::testing {

// One bar of a scripted day; prices in dollars, rounded to cents.
struct DayBar {
    std::string date;      // the Eastern session date, "YYYY-MM-DD"
    std::int64_t t_ms = 0; // start of the bar (a daily bar: 00:00 Eastern)
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    std::int64_t volume = 0;
};

// A scripted US market day (tests/fixtures/market_day/<name>.json, written
// by tools/market_day.py) served by the fake brokers as of a fake wall
// clock: the market clock, daily history, intraday bars up to the clock's
// minute and quotes at the clock's minute, in the brokers' documented reply
// shapes. Symbols the day does not hold answer as the brokers answer an
// unknown symbol. The day's data never changes once loaded, so the serving
// handlers read it from the servers' threads without a lock; the clock must
// outlive the servers it is served on.
class MarketDay {
public:
    // Empty, with `error` set when given, for a fixture that is missing or
    // does not read as a market day.
    static std::optional<MarketDay> load(const std::string& name, std::string* error = nullptr);
    static std::optional<MarketDay> parse(const std::string& text, std::string* error = nullptr);

    const std::string& date() const;
    const std::string& symbol() const;  // the watched ticker
    // 09:30 Eastern of the day, epoch milliseconds, and the start of the
    // session's minute `minute` (0 is 09:30).
    std::int64_t open_ms() const;
    std::int64_t minute_ms(int minute) const { return open_ms() + static_cast<std::int64_t>(minute) * 60'000; }
    int setup_minute() const;
    int fall_minute() const;

    std::vector<std::string> symbols() const;
    // Completed daily bars before the day, oldest first; empty for an
    // unknown symbol.
    std::vector<DayBar> daily(const std::string& symbol) const;
    // Every scripted 1-minute bar of the symbol (the sessions before the day
    // and the day), oldest first.
    std::vector<DayBar> minutes(const std::string& symbol) const;
    // The day's bar of session minute `minute`.
    std::optional<DayBar> day_minute(const std::string& symbol, int minute) const;

    // Installs the day's routes: "/markets/clock", "/markets/history",
    // "/markets/timesales" and "/markets/quotes" on the fake Tradier, and
    // "/v2/clock" on both Alpaca trading hosts with "/v2/stocks/<sym>/bars"
    // and "/v2/stocks/snapshots" on its data host.
    void serve(FakeTradier& tradier, const FakeClock& wall) const;
    void serve(FakeAlpaca& alpaca, const FakeClock& wall) const;

    // Tradier stream lines for the day's bar of `minute`: "trade" prints of
    // its open, nearer extreme, farther extreme and close, stamped evenly
    // from first_ms to last_ms with the day's cumulative volume, then a
    // "quote" a cent either side of the close at last_ms.
    std::vector<std::string> tradier_stream_lines(const std::string& symbol, int minute, std::int64_t first_ms,
                                                 std::int64_t last_ms) const;
    // The same prints and quote as one Alpaca data-stream message (a JSON
    // array of "t" and "q" events); empty for a minute the day lacks.
    std::string alpaca_stream_message(const std::string& symbol, int minute, std::int64_t first_ms,
                                      std::int64_t last_ms) const;

    struct Data;

private:
    struct Print {
        double price = 0;
        std::int64_t size = 0;
        std::int64_t day_volume = 0;  // the session's volume after it
        std::int64_t t_ms = 0;
    };
    std::vector<Print> prints(const std::string& symbol, const DayBar& bar, int minute, std::int64_t first_ms, std::int64_t last_ms) const;

    explicit MarketDay(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

// What a resting order gets when a bar trades through it: the price it
// fills at, or nothing while the bar never reached it. A limit fills at its
// price or better (the open when the bar opens through it), a stop triggers
// at its price or worse (the open on a gap), a market order takes the open.
// `type` and the prices are as the order was booked.
std::optional<double> bar_fill_price(const DayBar& bar, bool buy, const std::string& type, double limit,
                                     double stop);

// `bar` of `symbol` trades on the fake Alpaca: every working order of the
// symbol it reaches fills whole at the price the bar gives it.
void trade_bar(FakeAlpaca& alpaca, const std::string& symbol, const DayBar& bar);

}  // namespace kestrune::testing
