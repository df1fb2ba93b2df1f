#include "orders/day_trade_rules.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "foundation/time/civil_time.h"
#include "foundation/time/eastern_time.h"
#include "foundation/time/exchange_calendar.h"
#include "orders/bank_holidays.h"

namespace kestrune {
namespace {

constexpr int kMaxCalendarDaysBack = 18;
constexpr int kMaxSettlementCandidates = 10;
constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kSettlementHour = 8;

struct CivilDate {
    int year = 0;
    int month = 0;
    int day = 0;

    int yyyymmdd() const { return year * 10000 + month * 100 + day; }
};

// The date `offset` calendar days from the given one.
CivilDate shifted(const CivilDate& date, std::int64_t offset) {
    const std::int64_t days = days_from_civil(date.year, date.month, date.day) + offset;
    const CivilTime civil = civil_from_seconds(days * 86'400);
    return {static_cast<int>(civil.year), civil.month, civil.day};
}

bool is_business_day(const CivilDate& date) {
    const int weekday = weekday_of(date.year, date.month, date.day);
    return weekday >= 1 && weekday <= 5 && !is_exchange_holiday(date.year, date.month, date.day);
}

// Sale proceeds move only when the banks are open as well as the exchange.
bool is_settlement_day(const CivilDate& date) {
    return is_business_day(date) && !is_bank_only_holiday(date.year, date.month, date.day);
}

}  // namespace

std::set<int> business_days_back(std::int64_t ms) {
    std::set<int> days;
    const EasternTime now = eastern_parts(ms);
    if (now.year <= 0) return days;
    const CivilDate today{now.year, now.month, now.day};
    for (int i = 0; days.size() < kDayTradeWindowDays && i < kMaxCalendarDaysBack; ++i) {
        const CivilDate date = shifted(today, -i);
        if (is_business_day(date)) days.insert(date.yyyymmdd());
    }
    return days;
}

int count_day_trades(const std::vector<DayTradeRecord>& records, std::int64_t now_ms) {
    const std::set<int> window = business_days_back(now_ms);
    // (date, symbol) -> (buys, sells)
    std::map<std::pair<int, std::string>, std::pair<int, int>> fills;
    for (const DayTradeRecord& record : records) {
        if (record.ts_ms <= 0 || record.symbol.empty()) continue;
        const int date = eastern_yyyymmdd(record.ts_ms);
        if (!window.contains(date)) continue;
        auto& [buys, sells] = fills[{date, record.symbol}];
        if (is_buy_side(record.side)) ++buys;
        else ++sells;
    }
    int count = 0;
    for (const auto& [key, sides] : fills) count += std::min(sides.first, sides.second);
    return count;
}

std::int64_t settlement_time_ms(std::int64_t sale_ms) {
    const EasternTime sale = eastern_parts(sale_ms);
    if (sale.year <= 0) {
        return sale_ms > std::numeric_limits<std::int64_t>::max() - kDayMs ? std::numeric_limits<std::int64_t>::max()
                                                                           : sale_ms + kDayMs;
    }
    CivilDate candidate = shifted({sale.year, sale.month, sale.day}, 1);
    for (int tried = 1; tried < kMaxSettlementCandidates && !is_settlement_day(candidate); ++tried) {
        candidate = shifted(candidate, 1);
    }
    return eastern_to_utc(candidate.year, candidate.month, candidate.day, kSettlementHour, 0) * 1000;
}

}  // namespace kestrune
