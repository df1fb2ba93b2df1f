/*
 * Answers whether a date is a full holiday or an early close by looking it up in two fixed tables.
 * Both questions go through one search that packs the date into a single number. The tables are
 * separate, so a caller asks both to know the day's hours.
 */
#include "foundation/exchange_calendar.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kestrune {
namespace {

// yyyymmdd, ascending. 2028-01-01 falls on a Saturday and is harmless.
constexpr std::array<int, 61> kHolidays = {
    20250101, 20250109, 20250120, 20250217, 20250418, 20250526, 20250619, 20250704, 20250901, 20251127, 20251225,
    20260101, 20260119, 20260216, 20260403, 20260525, 20260619, 20260703, 20260907, 20261126, 20261225,
    20270101, 20270118, 20270215, 20270326, 20270531, 20270618, 20270705, 20270906, 20271125, 20271224,
    20280101, 20280117, 20280221, 20280414, 20280529, 20280619, 20280704, 20280904, 20281123, 20281225,
    20290101, 20290115, 20290219, 20290330, 20290528, 20290619, 20290704, 20290903, 20291122, 20291225,
    20300101, 20300121, 20300218, 20300419, 20300527, 20300619, 20300704, 20300902, 20301128, 20301225};

constexpr std::array<int, 16> kEarlyCloses = {20250703, 20251128, 20251224, 20261127, 20261224, 20271126,
                                               20271223, 20280703, 20281124, 20281222, 20290703, 20291123,
                                               20291224, 20300703, 20301129, 20301224};

// The binary search needs ascending dates. A table with fewer dates than its declared size is
// padded with zeros at the end, which fails here as well.
static_assert(std::is_sorted(kHolidays.begin(), kHolidays.end()));
static_assert(std::is_sorted(kEarlyCloses.begin(), kEarlyCloses.end()));

template <std::size_t N>
bool listed(const std::array<int, N>& dates, int year, int month, int day) {
    // Without these bounds, month 6 with day 104 would pack to 20250704 and pass for July 4.
    if (year < 2025 || year > 2030 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    return std::binary_search(dates.begin(), dates.end(), year * 10000 + month * 100 + day);
}

}  // namespace

bool is_exchange_holiday(int year, int month, int day) { return listed(kHolidays, year, month, day); }

bool is_early_close(int year, int month, int day) { return listed(kEarlyCloses, year, month, day); }

}  // namespace kestrune
