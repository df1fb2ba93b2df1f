#pragma once

#include <string>
#include <vector>

#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "signals/playbook_signal.h"
#include "signals/signal_records.h"

// The nine classic setups a book can lead a trade with. Each looks at one bar
// series (oldest first) and the book's tape and either bids or returns the
// empty signal. Pure: no state, no locks, no logging.
namespace kestrune {

// The book settings the playbooks read.
struct PlaybookSettings {
    double atr_profit_mult = 0;
    int orb_last_entry_hh = 0;
    int orb_last_entry_mm = 0;
    std::string playbook;  // "" (no restriction), "or_vwap", "opening_range", "vwap", "anchored_vwap"
    bool enable_anchored_vwap = false;
    bool enable_squeeze = false;
    bool enable_holy_grail = false;
    bool enable_turtle = false;
    bool enable_turtle_soup = false;
    bool enable_connors_rsi2 = false;
    bool enable_nr7 = false;
};

PlaybookSettings playbook_settings(const SettingsRecord& book);

// ATR 14 (Wilder) of the bars when it can be formed, else the trigger
// snapshot's ATR, else 2 % of the last close (at least 0.01; 0.02 without bars).
double atr14_or_fallback(const std::vector<Bar>& bars, const BookTape& tape);

// Typical-price VWAP anchored at the highest-volume bar of the last 120 (the
// last bar excluded from the search); 0 with fewer than 5 bars or no volume.
double anchored_vwap(const std::vector<Bar>& bars);

PlaybookSignal playbook_ttm_squeeze(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);
PlaybookSignal playbook_anchored_vwap(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);
PlaybookSignal playbook_opening_range(const std::vector<Bar>& bars, const BookTape& tape,
                                      const PlaybookSettings& settings, bool short_side);
PlaybookSignal playbook_vwap_reclaim(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);
PlaybookSignal playbook_holy_grail(const std::vector<Bar>& bars, const BookTape& tape,
                                   const PlaybookSettings& settings, bool short_side);
PlaybookSignal playbook_turtle(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);
PlaybookSignal playbook_turtle_soup(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);
PlaybookSignal playbook_connors_rsi2(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);
PlaybookSignal playbook_nr7(const std::vector<Bar>& bars, const BookTape& tape, bool short_side);

// Runs every playbook the book allows and keeps the strongest bid (an earlier
// candidate wins a tie). `daily_bars` may be null; with at least 60 of them
// the daily-bar playbooks read them instead of `bars`. When `also_bid` is
// given it receives "Also bid: <name> <0.00>" for every losing bid.
PlaybookSignal select_playbook(const std::vector<Bar>& bars, const BookTape& tape,
                               const PlaybookSettings& settings, bool short_side,
                               std::vector<std::string>* also_bid,
                               const std::vector<Bar>* daily_bars);

}  // namespace kestrune
