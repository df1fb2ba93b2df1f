#pragma once

namespace kestrune {

// The exchange's built-in calendar for 2025-2030. Dates outside those years
// are never holidays or early closes.

// The market is closed all day.
bool is_exchange_holiday(int year, int month, int day);

// The market closes at 13:00 Eastern.
bool is_early_close(int year, int month, int day);

}  // namespace kestrune
