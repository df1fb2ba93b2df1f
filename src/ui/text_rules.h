#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/palette.h"

// The small texts every tab prints, as pure rules (drawing_helpers.h draws
// them).
namespace kestrune::ui {

// "%+.2f" of the value.
std::string signed_value_label(double value);
// Green at or above 0, red below (and for a value that is not a number).
Rgba signed_value_colour(double value);
// ".", ".." or "..." by the whole part of (seconds x 2.5) modulo 3.
std::string thinking_dots(double clock_seconds);
// The longest of them: what a column measures so it keeps its width while
// the dots turn.
inline constexpr std::string_view kWidestThinkingDots = "...";
// "Alpaca Pro", "Alpaca" or "Tradier" for a broker key.
std::string broker_display_name(std::string_view broker_key);
// The local time of the epoch milliseconds in the strftime format, with the
// leading zero of the hour dropped ("09:30 AM" reads "9:30 AM", and so does
// the hour after ", "); empty for 0 or a negative time or an empty result.
std::string local_time_text(std::int64_t epoch_ms, const char* format);

}  // namespace kestrune::ui
