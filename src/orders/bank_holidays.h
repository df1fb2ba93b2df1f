#pragma once

namespace kestrune {

// The two federal holidays on which the exchange trades but the banks, and
// so settlement, are closed: Columbus Day (the second Monday of October) and
// Veterans Day (November 11). Veterans Day on a Sunday closes the banks on
// the Monday after; on a Saturday the banks stay open the Friday before.
// Today's rules, applied to every year.
bool is_bank_only_holiday(int year, int month, int day);

}  // namespace kestrune
