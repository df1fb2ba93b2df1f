#include "foundation/time_text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "foundation/civil_time.h"
#include "foundation/eastern_time.h"
#include "foundation/number_text.h"

namespace kestrune {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal int at the start of the piece (blanks and sign allowed).
std::optional<int> read_int_piece(std::string_view piece) {
    auto value = read_leading_int(piece);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// Reads like scanf's "%d" from the cursor: blanks skipped, a sign, digits.
// Values outside the int range fail instead of being undefined.
bool scan_int(std::string_view& rest, int& out) {
    std::size_t i = 0;
    while (i < rest.size() && is_blank(rest[i])) ++i;
    std::size_t start = i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t digits = i;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    if (i == digits) return false;
    auto value = read_int_piece(rest.substr(start, i - start));
    if (!value) return false;
    out = *value;
    rest.remove_prefix(i);
    return true;
}

bool scan_char(std::string_view& rest, char expected) {
    if (rest.empty() || rest.front() != expected) return false;
    rest.remove_prefix(1);
    return true;
}

// Up to three fraction digits after the first '.' from index 19 on.
int fraction_ms(std::string_view text) {
    if (text.size() < 20) return 0;
    auto dot = text.find('.', 19);
    if (dot == std::string_view::npos) return 0;
    int ms = 0;
    int weight = 100;
    for (std::size_t i = dot + 1; i < text.size() && i <= dot + 3 && is_digit(text[i]); ++i) {
        ms += (text[i] - '0') * weight;
        weight /= 10;
    }
    return ms;
}

// Minutes east of UTC named by the zone; 0 for "Z" or no zone.
std::int64_t zone_offset_minutes(std::string_view text) {
    if (!text.empty() && text.back() == 'Z') return 0;
    auto sign = text.find_last_of("+-");
    if (sign == std::string_view::npos || sign < 19) return 0;
    std::string_view rest = text.substr(sign + 1);
    int hours = 0;
    int minutes = 0;
    if (!scan_int(rest, hours)) return 0;
    if (scan_char(rest, ':')) scan_int(rest, minutes);
    std::int64_t offset = static_cast<std::int64_t>(hours) * 60 + minutes;
    return text[sign] == '-' ? -offset : offset;
}

std::string utc_text(std::int64_t seconds, bool with_time) {
    seconds = std::clamp<std::int64_t>(seconds, 0, kLatestSupportedSeconds);
    CivilTime t = civil_from_seconds(seconds);
    char text[32];
    if (with_time) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(t.year), t.month, t.day,
                      t.hour, t.minute, t.second);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(t.year), t.month, t.day);
    }
    return text;
}

}  // namespace

std::optional<CalendarDate> parse_ymd(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    auto year = read_int_piece(text.substr(0, 4));
    auto month = read_int_piece(text.substr(5, 2));
    auto day = read_int_piece(text.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    if (*year < 2000 || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return CalendarDate{*year, *month, *day};
}

std::optional<HourMinute> parse_hhmm(std::string_view text) {
    auto colon = text.find(':');
    if (text.empty() || colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::size_t hour_start = colon >= 2 ? colon - 2 : 0;
    auto hour = read_int_piece(text.substr(hour_start, colon - hour_start));
    auto minute = read_int_piece(text.substr(colon + 1, 2));
    if (!hour || !minute) return std::nullopt;
    if (*hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
    return HourMinute{*hour, *minute};
}

std::int64_t parse_eastern_datetime(std::string_view text) {
    auto date = parse_ymd(text);
    if (!date) return 0;
    HourMinute time;
    auto t = text.find('T');
    if (t != std::string_view::npos) {
        // A bar time whose clock part does not read is refused rather than
        // taken as midnight, which would file the bar under the wrong hour.
        auto read = parse_hhmm(text.substr(t + 1));
        if (!read) return 0;
        time = *read;
    }
    return eastern_to_utc(date->year, date->month, date->day, time.hour, time.minute);
}

std::int64_t parse_iso8601_ms(std::string_view text) {
    std::string_view rest = text;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool read = scan_int(rest, year) && scan_char(rest, '-') && scan_int(rest, month) && scan_char(rest, '-') &&
                scan_int(rest, day) && scan_char(rest, 'T') && scan_int(rest, hour) && scan_char(rest, ':') &&
                scan_int(rest, minute) && scan_char(rest, ':') && scan_int(rest, second);
    if (!read) return 0;
    std::int64_t seconds = normalized_utc_seconds(year, month, day, hour, minute, second);
    if (seconds <= 0) return 0;
    std::int64_t ms = seconds * 1000 + fraction_ms(text) - zone_offset_minutes(text) * 60'000;
    return ms > 0 ? ms : 0;
}

std::string utc_now_iso8601(const Clock& time_source) { return utc_text(time_source.now_ms() / 1000, true); }

std::string iso_utc_timestamp(std::int64_t ms, const Clock& time_source) {
    if (ms < 1) ms = time_source.now_ms();
    return utc_text(ms / 1000, true);
}

std::string local_date(std::int64_t ms, const Clock& time_source) {
    if (ms < 1) ms = time_source.now_ms();
    const std::time_t seconds = static_cast<std::time_t>(std::min<std::int64_t>(ms / 1000, kLatestSupportedSeconds));
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return utc_text(seconds, false);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}

std::string utc_date_days_back(int days, const Clock& time_source) {
    return utc_text(time_source.now_ms() / 1000 - static_cast<std::int64_t>(days) * 86'400, false);
}

}  // namespace kestrune
