/*
 * Works out both holidays from calendar rules alone, with no table of dates to keep up.
 */
#include "orders/bank_holidays.h"

#include "foundation/time/civil_time.h"

namespace kestrune {
namespace {

bool is_columbus_day(int year, int month, int day) {
    return month == 10 && day == nth_weekday_of_month(year, 10, kMonday, 2);
}

bool is_veterans_day(int year, int month, int day) {
    if (month != 11) return false;
    if (day == 11) return true;
    // The 12th counts only as the Monday after a Sunday: in 2018 both the 11th and the 12th match.
    return day == 12 && weekday_from_days(days_from_civil(year, 11, 11)) == kSunday;
}

}  // namespace

bool is_bank_only_holiday(int year, int month, int day) {
    return is_columbus_day(year, month, day) || is_veterans_day(year, month, day);
}

}  // namespace kestrune
