/*
 * Computes a volume-weighted average price that restarts with each dated session, removes the bars
 * of the current session, and scores how far the last close stands from that average. The z-score
 * reads the per-bar average series, so the reset and fallback rules of that series carry into it.
 * Bars are taken in the order given; nothing here sorts them.
 */
#include "signals/session_indicators.h"

#include <cmath>
#include <cstddef>

#include "signals/eastern_session.h"

namespace kestrune {
namespace {

constexpr std::size_t kZscoreWindow = 20;

}  // namespace

std::vector<double> session_vwap(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), 0.0);
    double volume = 0;
    double price_volume = 0;
    int current_date = 0;
    SessionStamper stamper;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Bar& b = bars[i];
        const SessionStamp stamp = stamper.stamp(b.t_ms);
        // An undated bar keeps its 0.0 and leaves the running sums alone, so the session continues
        // after it.
        if (!stamp.dated()) continue;
        if (stamp.date_key != current_date) {
            volume = 0;
            price_volume = 0;
            current_date = stamp.date_key;
        }
        if (stamp.in_regular_session()) {
            volume += b.volume;
            price_volume += (b.high + b.low + b.close) / 3.0 * b.volume;
            // Typical prices 10 and 13 on volumes 100 and 200 give (1000 + 2600) / 300 = 12. Until
            // volume arrives the close stands in, which makes the deviation 0.
            out[i] = volume != 0 ? price_volume / volume : b.close;
        } else {
            // Bars outside regular hours add nothing; they repeat the date's average so far, or 0
            // before any regular volume.
            out[i] = volume != 0 ? price_volume / volume : 0.0;
        }
    }
    return out;
}

std::vector<Bar> drop_current_session_bars(const std::vector<Bar>& bars, std::int64_t now_ms) {
    const SessionStamp today = session_stamp(now_ms);
    if (!today.dated()) return bars;
    std::vector<Bar> out;
    out.reserve(bars.size());
    SessionStamper stamper;
    for (const Bar& b : bars) {
        const SessionStamp stamp = stamper.stamp(b.t_ms);
        // Undated bars are kept, while bars dated after today go along with today's.
        if (!stamp.dated() || stamp.date_key < today.date_key) out.push_back(b);
    }
    return out;
}

double vwap_zscore(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n < kZscoreWindow) return 0.0;
    const std::vector<double> vwap = session_vwap(bars);
    // Only the last window's deviation is needed, so it is taken directly
    // instead of through the rolling series.
    double sum = 0;
    for (std::size_t i = n - kZscoreWindow; i < n; ++i) sum += bars[i].close - vwap[i];
    const double mean = sum / static_cast<double>(kZscoreWindow);
    double squares = 0;
    for (std::size_t i = n - kZscoreWindow; i < n; ++i) {
        const double d = bars[i].close - vwap[i] - mean;
        squares += d * d;
    }
    double sigma = std::sqrt(squares / static_cast<double>(kZscoreWindow - 1));
    // Without this a not-a-number sigma would pass the test below and reach the caller; now it
    // scores 0, as a flat window does.
    if (!std::isfinite(sigma)) sigma = 0;
    return sigma != 0 ? (bars[n - 1].close - vwap[n - 1]) / sigma : 0.0;
}

}  // namespace kestrune
