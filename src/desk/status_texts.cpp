/*
 * Turns times and failure reasons into text for the trader, with both store refusals sharing one
 * explanation behind different openings.
 */
#include "desk/status_texts.h"

#include <cstdio>

#include "foundation/time/civil_time.h"

namespace kestrune {

namespace {

// What the trader reads after either refusal: why it holds and what ends it.
std::string store_closed_reason(const std::string& problem) {
    return "the state store did not open (" + problem +
           "): live orders and stops are stored there before they are sent. Restart the desk once "
           "kestrune_state.db can be opened";
}

}  // namespace

std::string relative_age_text(std::int64_t reference_ms, std::int64_t time_ms) {
    if (time_ms <= 0) return "never";
    const std::int64_t age_ms = reference_ms - time_ms;
    // Division truncates toward zero, so a time less than a second ahead gives 0 and reads "just
    // now"; from a full second ahead it reads "never".
    const std::int64_t seconds = age_ms / 1000;
    if (seconds < 0) return "never";
    if (seconds < 5) return "just now";
    if (seconds < 60) return std::to_string(seconds) + " sec ago";
    const std::int64_t minutes = age_ms / 60'000;
    // For an age of 184,000 ms, seconds is 184 and minutes is 3, which leaves 184 - 180 = 4: "3
    // min 4 sec ago".
    if (minutes < 60) return std::to_string(minutes) + " min " + std::to_string(seconds - 60 * minutes) + " sec ago";
    const std::int64_t hours = age_ms / 3'600'000;
    // Hours are the largest unit, so a time 50 hours back reads "50 hr 0 min ago".
    return std::to_string(hours) + " hr " + std::to_string(minutes - 60 * hours) + " min ago";
}

std::string live_needs_connection_text(const std::string& broker, const std::string& settings_problem) {
    std::string text = "Stay PAPER \u2014 connect to " + broker + " before enabling live orders";
    if (!settings_problem.empty()) text += "; the settings could not be saved (" + settings_problem + ")";
    return text;
}

std::string live_needs_store_text(const std::string& problem) {
    return "Stay PAPER \u2014 " + store_closed_reason(problem);
}

std::string arming_needs_store_text(const std::string& problem) {
    return "Orders not armed \u2014 " + store_closed_reason(problem);
}

std::string utc_time_text(std::int64_t time_ms) {
    if (time_ms <= 0) return "\u2014";
    const CivilTime civil = civil_from_seconds(time_ms / 1000);
    char text[48];
    // A four-digit year gives 23 characters; snprintf cuts anything past the buffer instead of
    // overrunning it.
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC", static_cast<long long>(civil.year),
                  civil.month, civil.day, civil.hour, civil.minute, civil.second);
    return text;
}

}  // namespace kestrune
