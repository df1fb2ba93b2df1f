#pragma once

namespace kestrune {

// The exchange's calendar, computed from its rules for the years 1970-9999:
// - New Year's Day (one on a Saturday is not moved back to the Friday
//   before), Martin Luther King Jr. Day (third Monday of January, from 1998),
//   Presidents' Day (third Monday of February; February 22 before 1971),
//   Good Friday, Memorial Day (last Monday of May; May 30 before 1971),
//   Juneteenth (from 2022), Independence Day, Labor Day (first Monday of
//   September), Thanksgiving (fourth Thursday of November) and Christmas.
//   Any other holiday on a Saturday is observed on the Friday before, one on
//   a Sunday on the Monday after.
// - One-off closures (presidential election days until 1980, national days
//   of mourning, storms, September 2001).
// - Closes at 13:00 on July 3 and December 24 when they fall Monday to
//   Thursday, and on the day after Thanksgiving (today's rules, applied to
//   every year).
// Dates outside those years, and dates that do not exist, are never
// holidays or early closes. Each thread keeps the last year it asked about,
// so repeated calls cost a short search.

// The market is closed all day: a holiday's own date (on a weekend too), the
// weekday it is observed on, or a one-off closure.
bool is_exchange_holiday(int year, int month, int day);

// The market closes at 13:00 Eastern.
bool is_early_close(int year, int month, int day);

}  // namespace kestrune
