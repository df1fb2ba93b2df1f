#pragma once

#include <string>
#include <string_view>

#include "foundation/settings/settings_record.h"
#include "signals/bars/range_bars.h"
#include "signals/committee/htf_context.h"
#include "signals/playbook_signal.h"
#include "signals/signal_records.h"

// The small rules a book decision applies around the committee: the desk
// strategy of the daily trend, the time-of-day size of day books, which
// strategies a trend book may trade, and how the live range-bar bands shade
// the size. Pure.
namespace kestrune {

inline constexpr std::string_view kStrategyBuyTheDip = "Buy The Dip Uptrend";
inline constexpr std::string_view kStrategyMeanReversion = "Mean Reversion";
inline constexpr std::string_view kStrategySellTheRip = "Sell The Rip Downtrend";
inline constexpr std::string_view kStrategyFadeRally = "Fade Rally";

// The book's strategy from the daily trend: the trend strategy of its side
// when the daily ADX reaches `adx_trend`, the side's DI leads and the price
// is on the trend's side of the 50-day average (or no average is known);
// else the side's counter-trend strategy. A not-a-number average fails.
std::string daily_trend_strategy(const IndicatorSnapshot& daily, double price, double adx_trend, bool short_side);

// Size share of a day entry by its Eastern time: thinner over lunch and
// into the close, nothing outside 09:30-15:39. Swing books always 1.
double day_size_by_time(int hour, int minute, bool day_book);

// With the regime book gate on, a long book trades only the uptrend dip and
// a short book the downtrend rip or the rally fade.
bool trend_book_strategy_ok(const SettingsRecord& settings, bool short_side, std::string_view strategy);

// The signal is a real bid: some strength and a name.
bool plan_has_strategy(const PlaybookSignal& signal);

// A fade into a squeezed micro band.
bool is_fade_strategy(const MicroBandState& bands, std::string_view strategy);

bool is_breakout_strategy(std::string_view lead_name);

// 0.5 when the live bands argue against the entry (opening against the side,
// a fade into a squeeze, a breakout without bandwidth growth); else 1.
double strategy_size_factor(const MicroBandState& bands, std::string_view strategy, std::string_view lead_name,
                            bool short_side);

void copy_htf_context_into_tape(BookTape& tape, const HtfContext& context);

}  // namespace kestrune
