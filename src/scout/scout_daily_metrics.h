#pragma once

#include <string>

namespace kestrune {

// The daily input of one symbol, gathered by a Scout pass and scored by
// daily_swing_filter. Averages and RSI are of the daily closes; sma200 is not
// a number when fewer than 200 daily bars came back.
struct ScoutDailyMetrics {
    std::string symbol;         // upper case
    double price = 0;           // last trade, else the quote's reference price
    double dollar_volume = 0;   // price x max(volume, average volume)
    double daily_rsi = 50;      // 14-period
    double adx = 0;             // 14-period
    double plus_di = 0;
    double minus_di = 0;
    double sma50 = 0;
    double sma200 = 0;
    double atr = 0;             // 14-period, dollars
    double change_20 = 0;       // change_20_bars of the symbol, a fraction
    double spy_change_20 = 0;   // change_20_bars of SPY
    bool excluded = false;      // excluded whatever the built-in set says
};

}  // namespace kestrune
