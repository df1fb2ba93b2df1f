#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "market/order_side.h"

namespace kestrune {

// One fill as the day-trade count sees it.
struct DayTradeRecord {
    std::string symbol;
    OrderSide side = OrderSide::buy;
    std::int64_t ts_ms = 0;
    // A paper fill's key (paper_fill_key_text), which the paper list holds
    // once; "" for a live fill.
    std::string fill = {};
};

// Pattern-day trading looks at five business days.
inline constexpr std::size_t kDayTradeWindowDays = 5;

// The Eastern dates (yyyymmdd) of the last five business days up to and
// including the day of `ms`, stepping back by calendar date over at most 18
// days; weekends and exchange holidays are skipped. Empty for a time without
// an Eastern date.
std::set<int> business_days_back(std::int64_t ms);

// Day trades in the window ending at `now_ms`: per Eastern date and symbol,
// the smaller of the buys (buy, buy_to_cover) and the sells (sell,
// sell_short). Records without a symbol or a time count nowhere.
int count_day_trades(const std::vector<DayTradeRecord>& records, std::int64_t now_ms);

// When the proceeds of a sale at `sale_ms` settle: 08:00 Eastern on the next
// day that is a business day for the banks too (Columbus Day and Veterans
// Day are trading days without settlement); at most ten days are tried. A
// time without an Eastern date settles a day later.
std::int64_t settlement_time_ms(std::int64_t sale_ms);

}  // namespace kestrune
