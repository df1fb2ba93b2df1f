#include "signals/indicators/volume_indicators.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "signals/indicators/indicator_primitives.h"

namespace kestrune {
namespace {

constexpr std::size_t kAbsorptionWindow = 20;
constexpr double kTiny = 1e-12;
constexpr double kAbsorptionRvol = 1.8;
constexpr double kAbsorptionMaxBody = 0.35;
constexpr double kVacuumRvol = 0.6;
constexpr double kVacuumRangeMult = 1.5;

constexpr std::size_t kFlowWindow = 20;
constexpr std::size_t kFlowMinBars = 50;
constexpr std::size_t kFlowRankWindow = 50;

// Mean of the last w values of field(bar), NaN when any of them is missing
// (the last element of a simple average of period w).
template <typename Field>
double trailing_mean(const std::vector<Bar>& bars, std::size_t w, Field field) {
    double sum = 0;
    for (std::size_t i = bars.size() - w; i < bars.size(); ++i) {
        const double v = field(bars[i]);
        if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
        sum += v;
    }
    return sum / static_cast<double>(w);
}

// The volume when rising, its negation when falling, else +0. Chosen by
// masking its bits rather than by a branch, which the compiler would emit
// for the plain choice: up and down bars come in no order a predictor could
// learn.
double signed_volume(double volume, bool rising, bool falling) {
    constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
    const auto bits = std::bit_cast<std::uint64_t>(volume);
    const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(rising);
    const std::uint64_t negate = std::uint64_t{0} - static_cast<std::uint64_t>(falling);
    return std::bit_cast<double>((bits & keep) | ((bits ^ sign_bit) & negate));
}

// The volume of an up bar, less that of a down bar, 0 for a flat one. A sum
// begun at +0 never holds -0, so adding the +0 of a flat bar leaves it as
// skipping the bar would, and subtracting a volume is adding its negation.
double signed_bar_volume(const Bar& b) { return signed_volume(b.volume, b.close > b.open, b.close < b.open); }

// On-balance volume's step into `bar`: its volume signed by the change of
// the close (see signed_bar_volume for why a flat close may add +0).
double obv_step(const Bar& previous, const Bar& bar) {
    const double change = bar.close - previous.close;
    return signed_volume(bar.volume, change > 0, change < 0);
}

}  // namespace

AbsorptionRead absorption_check(const std::vector<Bar>& bars) {
    AbsorptionRead read;
    if (bars.size() < 2) return read;
    const Bar& last = bars.back();
    const double range = last.high - last.low;
    read.body_ratio = range > kTiny ? std::fabs(last.close - last.open) / range : 0.0;

    const std::size_t w = std::min(bars.size(), kAbsorptionWindow);
    const double avg_volume = trailing_mean(bars, w, [](const Bar& b) { return b.volume; });
    read.absorption_rvol = avg_volume > kTiny ? last.volume / avg_volume : 1.0;
    const double avg_range = trailing_mean(bars, w, [](const Bar& b) { return b.high - b.low; });

    if (read.absorption_rvol >= kAbsorptionRvol && read.body_ratio <= kAbsorptionMaxBody) {
        read.label = "ABSORPTION";
    } else if (read.absorption_rvol <= kVacuumRvol && avg_range > kTiny && range >= kVacuumRangeMult * avg_range) {
        read.label = "VACUUM";
    }
    return read;
}

FlowImbalance compute_flow_imbalance(const std::vector<Bar>& bars) {
    const std::size_t n = bars.size();
    if (n < kFlowMinBars) return {};
    // Only the imbalances the rank reads are formed: those of the last
    // kFlowRankWindow bars, each over its own kFlowWindow bars.
    const std::size_t first = std::max(n - kFlowRankWindow, kFlowWindow - 1);
    const std::size_t first_bar = first + 1 - kFlowWindow;
    // Each bar's signed volume is chosen once, without a branch: up and down
    // bars come in no order a predictor could learn.
    std::array<double, kFlowRankWindow + kFlowWindow - 1> signed_volume{};
    std::array<double, kFlowRankWindow + kFlowWindow - 1> volume{};
    for (std::size_t j = first_bar; j < n; ++j) {
        signed_volume[j - first_bar] = signed_bar_volume(bars[j]);
        volume[j - first_bar] = bars[j].volume;
    }
    // Window w sums terms w..w+kFlowWindow-1, oldest first, exactly as when
    // it is summed alone; adding one offset to every window in turn lets the
    // windows' separate chains of additions run side by side instead of each
    // waiting on its own last addition. Windows past the last sum zeros.
    std::array<double, kFlowRankWindow> net{};
    std::array<double, kFlowRankWindow> total{};
    for (std::size_t k = 0; k < kFlowWindow; ++k) {
        for (std::size_t w = 0; w < kFlowRankWindow; ++w) {
            net[w] += signed_volume[w + k];
            total[w] += volume[w + k];
        }
    }
    std::array<double, kFlowRankWindow> s{};
    for (std::size_t w = 0; w < n - first; ++w) s[w] = total[w] == 0 ? 0.0 : std::fabs(net[w]) / total[w];

    FlowImbalance out;
    const std::span<const double> window(s.data(), n - first);
    out.imbalance = window.back();
    out.percentile = window.size() > kFlowWindow ? percentile_rank(out.imbalance, window) / 100.0 : 0.5;
    return out;
}

std::vector<double> obv_series(const std::vector<Bar>& bars) {
    std::vector<double> out(bars.size(), 0.0);
    for (std::size_t i = 1; i < bars.size(); ++i) out[i] = out[i - 1] + obv_step(bars[i - 1], bars[i]);
    return out;
}

double last_obv(const std::vector<Bar>& bars) {
    double obv = 0.0;
    for (std::size_t i = 1; i < bars.size(); ++i) obv += obv_step(bars[i - 1], bars[i]);
    return obv;
}

}  // namespace kestrune
