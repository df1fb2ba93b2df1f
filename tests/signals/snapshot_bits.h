/*
 * Turns an indicator snapshot into text with one name=value line per field, so that two snapshots
 * can be compared as strings and a difference can be traced to a named line. Two small lambdas
 * append to one output string, one for numbers and one for texts, and the zones follow at the end.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "signals/signal_records.h"

// Every field of a snapshot as text, numbers by their bits: two snapshots
// give the same text only when they are identical to the last bit (a NaN
// included).
namespace kestrune::testing {

// The lines come in a fixed order, which makes the texts comparable. A new snapshot member needs
// its own line here, or a difference in it goes unnoticed.
inline std::string snapshot_bits(const IndicatorSnapshot& s) {
    std::string out;
    // Flags and whole numbers are converted to double on the way in, so true appears as the bits
    // of 1.0, 3ff0000000000000. Comparing bits is stricter than ==: 0.0 and -0.0 give different
    // text, while a NaN matches another NaN with the same bits.
    const auto num = [&](const char* name, double v) {
        char bits[40];
        // Sixteen digits with leading zeros cover all 64 bits, so each number has the same width;
        // the buffer has ample room for them and the terminator.
        std::snprintf(bits, sizeof bits, "%016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
        out += name;
        out += '=';
        out += bits;
        out += '\n';
    };
    const auto text = [&](const char* name, const std::string& v) { out += std::string(name) + "=" + v + "\n"; };
    num("valid", s.valid);
    num("rsi", s.rsi);
    num("rsi_copy", s.rsi_copy);
    num("macd", s.macd);
    num("macd_signal", s.macd_signal);
    num("macd_hist", s.macd_hist);
    num("macd_hist_prev", s.macd_hist_prev);
    num("stoch_k", s.stoch_k);
    num("stoch_d", s.stoch_d);
    num("williams_r", s.williams_r);
    num("atr", s.atr);
    num("adx", s.adx);
    num("plus_di", s.plus_di);
    num("minus_di", s.minus_di);
    num("rvol", s.rvol);
    num("rvol_copy", s.rvol_copy);
    num("vwap", s.vwap);
    num("vwap_z", s.vwap_z);
    num("kalman", s.kalman);
    num("hurst", s.hurst);
    num("entropy", s.entropy);
    num("efficiency", s.efficiency);
    num("parkinson_vol", s.parkinson_vol);
    num("expected_shortfall", s.expected_shortfall);
    num("connors_rsi", s.connors_rsi);
    num("vpin", s.vpin);
    num("vpin_cdf", s.vpin_cdf);
    num("obv", s.obv);
    num("sma50", s.sma50);
    num("sma200", s.sma200);
    num("bb_mid", s.bb_mid);
    num("bb_upper", s.bb_upper);
    num("bb_lower", s.bb_lower);
    num("bb_percent_b", s.bb_percent_b);
    num("bb_bandwidth", s.bb_bandwidth);
    num("bandwidth_percentile", s.bandwidth_percentile);
    num("atr_percentile", s.atr_percentile);
    num("rsi2", s.rsi2);
    num("ema20", s.ema20);
    num("choppiness", s.choppiness);
    num("range_high20", s.range_high20);
    num("range_low20", s.range_low20);
    num("range_position20", s.range_position20);
    num("keltner_upper", s.keltner_upper);
    num("keltner_lower", s.keltner_lower);
    num("close_location", s.close_location);
    num("mfi", s.mfi);
    num("volume_ratio50", s.volume_ratio50);
    num("close_z20", s.close_z20);
    num("ichimoku_tenkan", s.ichimoku_tenkan);
    num("ichimoku_kijun", s.ichimoku_kijun);
    num("ichimoku_span_a", s.ichimoku_span_a);
    num("ichimoku_span_b", s.ichimoku_span_b);
    num("cycle_period", s.cycle_period);
    num("fisher", s.fisher);
    num("fisher_prev", s.fisher_prev);
    num("cycle_rsi", s.cycle_rsi);
    num("absorption_volume_ratio", s.absorption_volume_ratio);
    num("absorption_body_ratio", s.absorption_body_ratio);
    text("absorption", s.absorption);
    text("ichimoku", s.ichimoku);
    num("signal_quality", s.signal_quality);
    text("squeeze", s.squeeze);
    text("three_bar_play", s.three_bar_play);
    text("dragon", s.dragon);
    text("pattern_label_a", s.pattern_label_a);
    text("pattern_label_b", s.pattern_label_b);
    text("pattern_label_c", s.pattern_label_c);
    text("reason_codes", s.reason_codes);
    num("sweep_seen", s.sweep_seen);
    num("sweep_signal", s.sweep_signal);
    num("volume_thrust", s.volume_thrust);
    num("low_sweep", s.low_sweep);
    // Zones are written in list order, three lines each, so a different order or number of zones
    // also changes the text.
    for (const Zone& z : s.zones) {
        text("zone", z.name);
        num("zone_high", z.high);
        num("zone_low", z.low);
    }
    return out;
}

}  // namespace kestrune::testing
