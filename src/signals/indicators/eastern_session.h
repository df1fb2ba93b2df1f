#pragma once

#include <cstdint>
#include <vector>

#include "market/market_records.h"

// The Eastern date and minute of a bar, as the session indicators read them.
namespace kestrune {

inline constexpr int kRegularOpenMinute = 9 * 60 + 30;   // 09:30 Eastern
inline constexpr int kRegularLastMinute = 15 * 60 + 59;  // 15:59 Eastern

struct SessionStamp {
    int date_key = 0;        // yyyymmdd; 0 when the time has no date
    int minute_of_day = -1;  // hour * 60 + minute; -1 without a date

    bool dated() const { return date_key >= 1; }
    bool in_regular_session() const {
        return minute_of_day >= kRegularOpenMinute && minute_of_day <= kRegularLastMinute;
    }
};

SessionStamp session_stamp(std::int64_t t_ms);

// Eastern hour x 60 + minute; -1 when the time has no date.
int eastern_minute_of_day(std::int64_t t_ms);

// session_stamp for a run of bars. Eastern offsets are whole hours and
// change only on a UTC hour boundary, so every instant of one UTC hour
// shares its Eastern date and hour; the stamper converts once per hour.
class SessionStamper {
public:
    SessionStamp stamp(std::int64_t t_ms) {
        // Within the hour of the bar before, as a series mostly is, the
        // minute is the time into that hour in whole minutes. Taken without
        // a sign, a time before the hour wraps far past its end.
        const std::uint64_t into_hour =
            static_cast<std::uint64_t>(t_ms) - static_cast<std::uint64_t>(cached_hour_start_ms_);
        if (t_ms >= 1 && into_hour < static_cast<std::uint64_t>(kHourMs)) {
            return SessionStamp{cached_date_key_,
                                cached_hour_start_minute_ + static_cast<int>(into_hour) / static_cast<int>(kMinuteMs)};
        }
        return stamp_in_new_hour(t_ms);
    }

private:
    static constexpr std::int64_t kMinuteMs = 60'000;
    static constexpr std::int64_t kHourMs = 3'600'000;

    SessionStamp stamp_in_new_hour(std::int64_t t_ms);

    std::int64_t cached_hour_start_ms_ = -3'600'000;  // the hour before the epoch's: no dated time falls in it
    int cached_date_key_ = 0;
    int cached_hour_start_minute_ = 0;  // Eastern minute of day of the hour's first minute
};

// The session stamp of every bar, in order: the Eastern reading of a series
// taken once for the several indicators that need it.
std::vector<SessionStamp> session_stamps(const std::vector<Bar>& bars);
// The same into `out`, in the storage it already holds.
void session_stamps(const std::vector<Bar>& bars, std::vector<SessionStamp>& out);

}  // namespace kestrune
