#include "signals/books/committee_memo.h"

#include <bit>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

// A tape is the same as the one a verdict was reached on when every field
// holds the same bits: a value that could not be computed may be NaN (a
// weekly series too short for its 200-week average), which `==` would never
// find equal, and -0 and +0 may print differently.

// The fields of each record the committee reads, in declaration order.
auto fields(const Zone& z) { return std::tie(z.name, z.high, z.low); }

auto fields(const IndicatorSnapshot& s) {
    return std::tie(s.valid, s.rsi, s.rsi_copy, s.macd, s.macd_signal, s.macd_hist, s.macd_hist_prev, s.stoch_k,
                    s.stoch_d, s.williams_r, s.atr, s.adx, s.plus_di, s.minus_di, s.rvol, s.rvol_copy, s.vwap, s.vwap_z,
                    s.kalman, s.hurst, s.entropy, s.efficiency, s.parkinson_vol, s.expected_shortfall, s.connors_rsi,
                    s.vpin, s.vpin_cdf, s.obv, s.sma50, s.sma200, s.bb_mid, s.bb_upper, s.bb_lower, s.bb_percent_b,
                    s.bb_bandwidth, s.bandwidth_percentile, s.atr_percentile, s.rsi2, s.ema20, s.choppiness,
                    s.range_high20, s.range_low20, s.range_position20, s.keltner_upper, s.keltner_lower,
                    s.close_location, s.mfi, s.volume_ratio50, s.close_z20, s.ichimoku_tenkan, s.ichimoku_kijun,
                    s.ichimoku_span_a, s.ichimoku_span_b, s.cycle_period, s.fisher, s.fisher_prev, s.cycle_rsi,
                    s.absorption_volume_ratio, s.absorption_body_ratio, s.absorption, s.ichimoku, s.signal_quality,
                    s.squeeze, s.three_bar_play, s.dragon, s.pattern_label_a, s.pattern_label_b, s.pattern_label_c,
                    s.reason_codes, s.sweep_seen, s.sweep_signal, s.volume_thrust, s.low_sweep, s.zones);
}

auto fields(const MarketRegime& r) {
    return std::tie(r.stress, r.sector_leaders, r.sector_laggards, r.weak_sectors, r.regime_name, r.regime_class,
                    r.choppiness, r.regime_factor, r.weight_trend, r.weight_momentum, r.weight_pattern,
                    r.weight_volatility, r.weight_flow, r.weight_structure, r.weight_macro, r.vix, r.vix3m, r.tnx,
                    r.vix_inverted, r.breadth);
}

auto fields(const BookTape& t) {
    return std::tie(t.trigger, t.fast, t.daily, t.regime, t.symbol, t.strategy, t.price, t.sector, t.trigger_label,
                    t.short_side, t.day_book, t.weekly, t.spread_pct, t.drawdown_pct, t.session_size_factor,
                    t.holding, t.easy_to_borrow, t.iv_rank, t.iv_volume_ratio, t.call_put_ratio, t.event_blackout,
                    t.event_near, t.regime_class, t.fib_tilt, t.band_valid, t.band_squeezed, t.band_opening_above,
                    t.band_opening_below, t.band_width_change, t.micro_score, t.micro_veto, t.micro_text,
                    t.flow_size_factor, t.flow_opposes, t.flow_text, t.htf_boost, t.htf_reduce, t.htf_opening_with,
                    t.htf_extended, t.htf_value, t.htf_width_change, t.htf_note, t.band_ctx_valid,
                    t.band_ctx_coiled, t.band_ctx_width_change, t.band_ctx_opening_above, t.gate_bypass, t.book,
                    t.minutes_from_open);
}

}  // namespace

// The number of members of an aggregate: a field added to a record above
// and not to its list stops the build instead of going unseen. AnyField's
// conversions are only named in unevaluated checks and have no body, so it
// stays outside the unnamed namespace.
namespace memo_shape {
struct AnyField {
    template <class T>
    operator T&() const;
    template <class T>
    operator T&&() const;
};
}  // namespace memo_shape

namespace {

template <class T, class... Seen>
consteval std::size_t member_count() {
    using memo_shape::AnyField;
    if constexpr (requires { T{Seen{}..., AnyField{}}; }) {
        return member_count<T, Seen..., AnyField>();
    } else {
        return sizeof...(Seen);
    }
}

template <class T>
constexpr bool listed_whole = member_count<T>() == std::tuple_size_v<decltype(fields(std::declval<const T&>()))>;

static_assert(listed_whole<Zone> && listed_whole<IndicatorSnapshot> && listed_whole<MarketRegime> &&
              listed_whole<BookTape>);

template <class T>
bool same_bits(const T& a, const T& b);
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b);

template <class Tuple, std::size_t... I>
bool same_fields(const Tuple& a, const Tuple& b, std::index_sequence<I...>) {
    return (same_bits(std::get<I>(a), std::get<I>(b)) && ...);
}

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_bits(a[i], b[i])) return false;
    }
    return true;
}

template <class T>
bool same_bits(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    } else if constexpr (requires { fields(a); }) {
        using Fields = decltype(fields(a));
        return same_fields(fields(a), fields(b), std::make_index_sequence<std::tuple_size_v<Fields>>());
    } else {
        return a == b;
    }
}

}  // namespace

void CommitteeMemo::open(const BookTape& tape, const SettingsRecord& settings, std::uint64_t calibration) {
    if (open_ && calibration_ == calibration && same_bits(tape_, tape) && settings_ == settings) return;
    tape_ = tape;
    settings_ = settings;
    calibration_ = calibration;
    open_ = true;
    kept_.fill(false);
}

const CommitteeVerdict* CommitteeMemo::find(CommitteeRead read) const {
    const auto slot = static_cast<std::size_t>(read);
    return kept_[slot] ? &*verdicts_[slot] : nullptr;
}

void CommitteeMemo::keep(CommitteeRead read, const CommitteeVerdict& verdict) {
    const auto slot = static_cast<std::size_t>(read);
    verdicts_[slot] = verdict;
    kept_[slot] = true;
}

}  // namespace kestrune
