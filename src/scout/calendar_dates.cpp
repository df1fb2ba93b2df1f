/*
 * Turns calendar text into numbers that can be compared: dates into day numbers, clock times into
 * minutes of the day, and event kinds into default minute windows. Date differences go through the
 * day number, which in turn rests on the parsed fields, so one range check decides for all of them
 * what counts as a date.
 */
#include "scout/calendar_dates.h"

#include <array>
#include <string>

#include "foundation/text/number_text.h"
#include "foundation/time/civil_time.h"
#include "scout/ascii_case.h"

namespace kestrune {
namespace {

// A fixed-width field read as atoi would read it, without its undefined
// behaviour: no digits, or too many to matter, give 0.
int date_field(std::string_view text, std::size_t start, std::size_t length) {
    const std::optional<std::int64_t> value = read_leading_int(text.substr(start, length));
    return value ? static_cast<int>(*value) : 0;
}

}  // namespace

std::optional<CalendarDate> parse_calendar_date(std::string_view text) {
    // This length check also keeps the substr offsets 0, 5 and 8 in date_field within the text;
    // substr throws when its start lies past the end.
    if (text.size() < 10) return std::nullopt;
    const CalendarDate date{date_field(text, 0, 4), date_field(text, 5, 2), date_field(text, 8, 2)};
    if (date.year < 1900 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
    return date;
}

std::optional<std::int64_t> calendar_day_number(std::string_view text) {
    const std::optional<CalendarDate> date = parse_calendar_date(text);
    if (!date) return std::nullopt;
    return days_from_civil(date->year, date->month, date->day);
}

std::int32_t days_between_dates(std::string_view a, std::string_view b) {
    const std::optional<std::int64_t> day_a = calendar_day_number(a);
    const std::optional<std::int64_t> day_b = calendar_day_number(b);
    // The sentinel is the smallest int32, so it passes any "less than" test: callers that drop
    // rows below a limit drop undated ones with them, while a test for d >= 0 leaves them out.
    if (!day_a || !day_b) return kNoDayDifference;
    // Years 1900-9999 keep every difference far inside int32.
    return static_cast<std::int32_t>(*day_a - *day_b);
}

std::int32_t parse_hhmm_minutes(std::string_view text) {
    if (text.size() < 4) return -1;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return -1;
    const std::optional<std::int64_t> hours = read_leading_int(text.substr(0, colon));
    const std::optional<std::int64_t> minutes = read_leading_int(text.substr(colon + 1));
    if (!hours || !minutes || *hours < 0 || *hours > 24 || *minutes < 0 || *minutes > 59) return -1;
    // For example "9:30" gives 9 * 60 + 30 = 570.
    return static_cast<std::int32_t>(*hours * 60 + *minutes);
}

MinuteWindow macro_event_window(std::string_view kind) {
    static constexpr std::array<std::string_view, 6> kReleases = {"CPI", "NFP", "PPI", "GDP", "PCE", "JOBLESS"};
    const std::string upper = upper_ascii(kind);
    for (const std::string_view release : kReleases) {
        // 500 is 8 * 60 + 20 and 600 is 10 * 60; the kind must match a listed name whole, so a
        // longer text containing "CPI" falls through to the full day.
        if (upper == release) return {500, 600};
    }
    if (upper == "FOMC") return {825, 900};
    return {0, 1440};
}

}  // namespace kestrune
