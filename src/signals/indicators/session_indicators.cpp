#include "signals/indicators/session_indicators.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#include "signals/indicators/eastern_session.h"

namespace kestrune {
namespace {

constexpr std::size_t kZscoreWindow = 20;

// Session VWAP of bars[first..], each dated bar's value handed to
// put(i, value); undated bars get none. `first` must be a bar the running
// sums restart at, or one before which no bar is dated.
template <typename Put>
void session_vwap_from(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps, std::size_t first,
                       Put put) {
    double volume = 0;
    double price_volume = 0;
    int current_date = 0;
    for (std::size_t i = first; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const SessionStamp stamp = stamps[i];
        if (!stamp.dated()) continue;
        if (stamp.date_key != current_date) {
            volume = 0;
            price_volume = 0;
            current_date = stamp.date_key;
        }
        if (stamp.in_regular_session()) {
            volume += b.volume;
            price_volume += (b.high + b.low + b.close) / 3.0 * b.volume;
            put(i, volume != 0 ? price_volume / volume : b.close);
        } else {
            put(i, volume != 0 ? price_volume / volume : 0.0);
        }
    }
}

// The bar session_vwap last restarted its sums at, at or before bar i: the
// first of the run of dated bars sharing the date of the last dated bar up
// to i (undated bars in between change nothing). Bar i itself when nothing
// up to it is dated.
std::size_t session_restart(std::span<const SessionStamp> stamps, std::size_t i) {
    std::size_t dated = i + 1;
    while (dated > 0 && !stamps[dated - 1].dated()) --dated;
    if (dated == 0) return i;
    std::size_t start = dated - 1;
    const int date_key = stamps[start].date_key;
    for (std::size_t j = start; j > 0; --j) {
        const SessionStamp stamp = stamps[j - 1];
        if (!stamp.dated()) continue;
        if (stamp.date_key != date_key) break;
        start = j - 1;
    }
    return start;
}

}  // namespace

std::vector<double> session_vwap(const std::vector<Bar>& bars) { return session_vwap(bars, session_stamps(bars)); }

std::vector<double> session_vwap(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps) {
    std::vector<double> out(bars.size(), 0.0);
    session_vwap_from(bars, stamps, 0, [&](std::size_t i, double value) { out[i] = value; });
    return out;
}

double session_vwap_last(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps) {
    if (bars.empty()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t last = bars.size() - 1;
    double value = 0.0;
    session_vwap_from(bars, stamps, session_restart(stamps, last), [&](std::size_t i, double v) {
        if (i == last) value = v;
    });
    return value;
}

std::vector<Bar> drop_current_session_bars(const std::vector<Bar>& bars, std::int64_t now_ms) {
    const SessionStamp today = session_stamp(now_ms);
    if (!today.dated()) return bars;
    std::vector<Bar> out;
    out.reserve(bars.size());
    SessionStamper stamper;
    for (const Bar& b : bars) {
        const SessionStamp stamp = stamper.stamp(b.t_ms);
        if (!stamp.dated() || stamp.date_key < today.date_key) out.push_back(b);
    }
    return out;
}

double vwap_zscore(const std::vector<Bar>& bars) {
    return bars.size() < kZscoreWindow ? 0.0 : vwap_zscore(bars, session_stamps(bars));
}

double vwap_zscore(const std::vector<Bar>& bars, std::span<const SessionStamp> stamps) {
    const std::size_t n = bars.size();
    if (n < kZscoreWindow) return 0.0;
    // Only the last window's VWAP is needed: it is formed from the session
    // that window starts in, not from the whole series.
    const std::size_t window_first = n - kZscoreWindow;
    std::array<double, kZscoreWindow> vwap{};
    session_vwap_from(bars, stamps, session_restart(stamps, window_first), [&](std::size_t i, double value) {
        if (i >= window_first) vwap[i - window_first] = value;
    });

    double sum = 0;
    for (std::size_t k = 0; k < kZscoreWindow; ++k) sum += bars[window_first + k].close - vwap[k];
    const double mean = sum / static_cast<double>(kZscoreWindow);
    double squares = 0;
    for (std::size_t k = 0; k < kZscoreWindow; ++k) {
        const double d = bars[window_first + k].close - vwap[k] - mean;
        squares += d * d;
    }
    double sigma = std::sqrt(squares / static_cast<double>(kZscoreWindow - 1));
    if (!std::isfinite(sigma)) sigma = 0;
    return sigma != 0 ? (bars[n - 1].close - vwap.back()) / sigma : 0.0;
}

}  // namespace kestrune
