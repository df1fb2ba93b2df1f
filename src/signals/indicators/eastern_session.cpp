#include "signals/indicators/eastern_session.h"

#include <array>
#include <cstddef>

#include "foundation/time/eastern_time.h"

namespace kestrune {
namespace {

constexpr std::size_t kKnownHours = 2048;  // twelve weeks of hours, 32 KiB a thread

}  // namespace

SessionStamp session_stamp(std::int64_t t_ms) {
    const EasternTime et = eastern_parts(t_ms);
    if (et.year < 1) return SessionStamp{};
    return SessionStamp{et.year * 10000 + et.month * 100 + et.day, et.hour * 60 + et.minute};
}

int eastern_minute_of_day(std::int64_t t_ms) { return session_stamp(t_ms).minute_of_day; }

SessionStamp SessionStamper::stamp_in_new_hour(std::int64_t t_ms) {
    if (t_ms < 1) return SessionStamp{};
    const std::int64_t hour = t_ms / kHourMs;
    const int minute_in_hour = static_cast<int>(t_ms / kMinuteMs % 60);
    // Hourly and daily series meet a new hour at every bar, and the desk
    // reads the same hours again for every symbol and every new bar: each
    // thread keeps the hours it converted.
    struct KnownHour {
        std::int64_t hour = -1;
        int date_key = 0;
        int start_minute = 0;
    };
    thread_local std::array<KnownHour, kKnownHours> known;
    KnownHour& slot = known[static_cast<std::size_t>(hour) % kKnownHours];
    if (slot.hour != hour) {
        const SessionStamp fresh = session_stamp(t_ms);
        if (!fresh.dated()) return fresh;
        slot = KnownHour{hour, fresh.date_key, fresh.minute_of_day - minute_in_hour};
    }
    cached_hour_start_ms_ = hour * kHourMs;
    cached_date_key_ = slot.date_key;
    cached_hour_start_minute_ = slot.start_minute;
    return SessionStamp{cached_date_key_, cached_hour_start_minute_ + minute_in_hour};
}

std::vector<SessionStamp> session_stamps(const std::vector<Bar>& bars) {
    std::vector<SessionStamp> out;
    session_stamps(bars, out);
    return out;
}

void session_stamps(const std::vector<Bar>& bars, std::vector<SessionStamp>& out) {
    out.resize(bars.size());
    SessionStamper stamper;
    for (std::size_t i = 0; i < bars.size(); ++i) out[i] = stamper.stamp(bars[i].t_ms);
}

}  // namespace kestrune
