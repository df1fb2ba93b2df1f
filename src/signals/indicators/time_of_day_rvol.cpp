#include "signals/indicators/time_of_day_rvol.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "signals/indicators/indicator_primitives.h"

namespace kestrune {
namespace {

constexpr std::size_t kSessionsKept = 10;
constexpr std::size_t kSessionMinutes = kRegularLastMinute - kRegularOpenMinute + 1;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr double kMinPartialShare = 0.25;

// One regular-session clock minute: the volumes of up to ten earlier
// sessions (oldest overwritten first) and today's running volume.
struct MinuteSlot {
    std::array<double, kSessionsKept> history{};
    std::size_t kept = 0;
    std::size_t next = 0;
    double today = 0;
    bool seen_today = false;

    void close_session() {
        if (seen_today) {
            history[next] = today;
            next = (next + 1) % kSessionsKept;
            kept = std::min(kept + 1, kSessionsKept);
        }
        today = 0;
        seen_today = false;
    }

    double history_mean() const {
        double sum = 0;
        for (std::size_t i = 0; i < kept; ++i) sum += history[i];
        return sum / static_cast<double>(kept);
    }
};

// Volume of the still-forming last bar, scaled to a whole minute's pace.
double paced_volume(const Bar& bar, std::int64_t now_ms) {
    const bool in_current_minute =
        bar.t_ms >= 1 && bar.t_ms <= now_ms && bar.t_ms / kMinuteMs == now_ms / kMinuteMs;
    if (!in_current_minute) return bar.volume;
    const double elapsed = static_cast<double>(now_ms - bar.t_ms);
    return bar.volume / std::clamp(elapsed / kMinuteMs, kMinPartialShare, 1.0);
}

// Walks the bars before the last, writing each one's time-of-day value over
// its plain relative volume in `out` (when given), and returns what the last
// bar's value needs. `plain` is the last bar's relative_volume. Each clock
// minute's slot moves on its own, so without `out` only the last bar's
// minute is followed.
LastBarRvol walk_sessions(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps,
                          double plain, std::vector<double>* out) {
    LastBarRvol last;
    if (bars.empty()) return last;
    last.plain = plain;
    last.last = bars.back();
    if (std::none_of(bars.begin(), bars.end(), [](const Bar& b) { return b.t_ms > 0; })) return last;

    const bool every_minute = out != nullptr;
    const int followed = stamps.back().minute_of_day;
    std::vector<MinuteSlot> slots(every_minute ? kSessionMinutes : 1);
    int session_date = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const SessionStamp stamp = stamps[i];
        if (stamp.dated() && stamp.date_key != session_date) {
            if (session_date >= 1) {
                for (MinuteSlot& slot : slots) slot.close_session();
            }
            session_date = stamp.date_key;
        }
        if (!stamp.in_regular_session() || (!every_minute && stamp.minute_of_day != followed)) continue;

        MinuteSlot& slot =
            slots[every_minute ? static_cast<std::size_t>(stamp.minute_of_day - kRegularOpenMinute) : 0];
        if (i + 1 == bars.size()) {
            last.minute_before = slot.today;
            last.against_history = slot.kept > 0 && slot.history_mean() > 0;
            if (last.against_history) last.history_mean = slot.history_mean();
            break;
        }
        slot.today += bars[i].volume;
        slot.seen_today = true;
        if (slot.kept == 0 || out == nullptr) continue;
        const double mean = slot.history_mean();
        if (mean > 0) (*out)[i] = slot.today / mean;
    }
    return last;
}

}  // namespace

double LastBarRvol::at(std::int64_t now_ms) const {
    if (!against_history) return plain;
    return (minute_before + paced_volume(last, now_ms)) / history_mean;
}

LastBarRvol last_bar_rvol(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps) {
    return walk_sessions(bars, stamps, last_relative_volume(bars), nullptr);
}

std::vector<double> time_of_day_rvol(const std::vector<Bar>& bars, std::int64_t now_ms) {
    std::vector<double> out = relative_volume(bars);
    if (bars.empty()) return out;
    const LastBarRvol last = walk_sessions(bars, session_stamps(bars), out.back(), &out);
    out.back() = last.at(now_ms);
    return out;
}

std::vector<double> time_of_day_rvol(const std::vector<Bar>& bars, const Clock& clock) {
    return time_of_day_rvol(bars, clock.now_ms());
}

}  // namespace kestrune
