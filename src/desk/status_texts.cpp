#include "desk/status_texts.h"

#include <cstdio>

#include "foundation/time/civil_time.h"

namespace kestrune {

std::string relative_age_text(std::int64_t reference_ms, std::int64_t time_ms) {
    if (time_ms <= 0) return "never";
    const std::int64_t age_ms = reference_ms - time_ms;
    const std::int64_t seconds = age_ms / 1000;
    if (seconds < 0) return "never";
    if (seconds < 5) return "just now";
    if (seconds < 60) return std::to_string(seconds) + " sec ago";
    const std::int64_t minutes = age_ms / 60'000;
    if (minutes < 60) return std::to_string(minutes) + " min " + std::to_string(seconds - 60 * minutes) + " sec ago";
    const std::int64_t hours = age_ms / 3'600'000;
    return std::to_string(hours) + " hr " + std::to_string(minutes - 60 * hours) + " min ago";
}

std::string live_needs_connection_text(const std::string& broker) {
    return "Stay PAPER \u2014 connect to " + broker + " before enabling live orders";
}

std::string utc_time_text(std::int64_t time_ms) {
    if (time_ms <= 0) return "\u2014";
    const CivilTime civil = civil_from_seconds(time_ms / 1000);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d UTC", static_cast<long long>(civil.year),
                  civil.month, civil.day, civil.hour, civil.minute, civil.second);
    return text;
}

}  // namespace kestrune
