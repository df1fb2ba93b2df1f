#include "signals/indicators/eastern_session.h"

#include "foundation/time/eastern_time.h"

namespace kestrune {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;

}  // namespace

SessionStamp session_stamp(std::int64_t t_ms) {
    const EasternTime et = eastern_parts(t_ms);
    if (et.year < 1) return SessionStamp{};
    return SessionStamp{et.year * 10000 + et.month * 100 + et.day, et.hour * 60 + et.minute};
}

int eastern_minute_of_day(std::int64_t t_ms) { return session_stamp(t_ms).minute_of_day; }

SessionStamp SessionStamper::stamp(std::int64_t t_ms) {
    if (t_ms < 1) return SessionStamp{};
    const std::int64_t hour = t_ms / kHourMs;
    const int minute_in_hour = static_cast<int>(t_ms / kMinuteMs % 60);
    if (hour == cached_hour_) return SessionStamp{cached_date_key_, cached_hour_start_minute_ + minute_in_hour};
    const SessionStamp fresh = session_stamp(t_ms);
    if (fresh.dated()) {
        cached_hour_ = hour;
        cached_date_key_ = fresh.date_key;
        cached_hour_start_minute_ = fresh.minute_of_day - minute_in_hour;
    }
    return fresh;
}

}  // namespace kestrune
