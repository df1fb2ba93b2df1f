#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// How long before `reference_ms` the time `time_ms` was: "just now",
// "12 sec ago", "3 min 4 sec ago", "2 hr 5 min ago"; "never" for no time
// (0 or below) or a time in the future.
std::string relative_age_text(std::int64_t reference_ms, std::int64_t time_ms);

// Why live orders cannot start while the broker is not connected, in the
// one wording the log and the window both use: "Stay PAPER — connect to
// Tradier before enabling live orders". `broker` is the one the trader chose.
// A desk that could not take its data folder (`settings_problem`, why) keeps
// nothing of that choice, and the text says so.
std::string live_needs_connection_text(const std::string& broker, const std::string& settings_problem = {});

// Why live orders cannot start, and why orders cannot be armed on the live
// route, while the state store did not open (`problem`, the open's failure).
std::string live_needs_store_text(const std::string& problem);
std::string arming_needs_store_text(const std::string& problem);

// "YYYY-MM-DD HH:MM:SS UTC", or an em dash alone for no time.
std::string utc_time_text(std::int64_t time_ms);

}  // namespace kestrune
