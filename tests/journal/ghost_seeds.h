#pragma once

// Blocked entries and decision cycles for the blocked-ghost tracker tests.

#include <cstdint>
#include <memory>
#include <string>

#include "journal/blocked_ghost_inputs.h"

namespace kestrune::testing {

inline constexpr std::int64_t kGhostT0 = 1'750'000'000'000;  // 2025-06-15, 11:06 US Eastern
inline constexpr std::int64_t kGhostMinute = 60'000;

// Default book settings without costs or staged exits; `change` edits them.
inline std::shared_ptr<const SettingsRecord> ghost_settings(void (*change)(SettingsRecord&) = nullptr) {
    SettingsRecord settings = make_default_settings();
    settings.slippage_bps = 0;
    settings.commission_per_share = 0;
    settings.scale_out_frac = 0.33;
    settings.enable_staged_wave_exit = false;
    settings.enable_tp1_ratchet_trim = false;
    settings.allow_day_to_swing_promotion = false;
    if (change != nullptr) change(settings);
    return std::make_shared<const SettingsRecord>(settings);
}

// A blocked entry at 100 with one R = 2 and the target 6 away, 100 shares.
inline BlockedGhostSeed ghost_seed(const std::string& symbol, BookKind book, std::int64_t ts_ms = kGhostT0) {
    BlockedGhostSeed seed;
    seed.symbol = symbol;
    seed.book = book;
    seed.is_short = book == BookKind::swing_short || book == BookKind::day_short;
    seed.day_entry = book == BookKind::day_long || book == BookKind::day_short;
    seed.layer = "committee";
    seed.block_code = "veto_spread";
    seed.block_detail = "spread 0.8% over 0.5%";
    seed.strategy = seed.is_short ? "Sell The Rip Downtrend" : "Buy The Dip Uptrend";
    seed.lead = "Pullback";
    seed.exit_rule = "atr_trail";
    seed.regime = "RISK_ON";
    seed.entry_price = 100;
    seed.stop_dist = 2;
    seed.target_dist = 6;
    seed.atr = 2;
    seed.ts_ms = ts_ms;
    seed.verdict.permission = true;
    seed.verdict.score = 72;
    seed.settings = ghost_settings();
    return seed;
}

}  // namespace kestrune::testing
