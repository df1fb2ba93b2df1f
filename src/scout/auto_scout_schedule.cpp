/*
 * Decides when an automatic scout pass starts, as pure functions of the market, the remembered
 * state and the time passed in. Nothing is stored here: each decision returns flags naming what
 * the owner must store, and the next check relies on that having been done.
 */
#include "scout/auto_scout_schedule.h"

#include <algorithm>

namespace kestrune {

bool in_pre_open_window(int seconds_to_open) {
    return seconds_to_open >= kPreOpenWindowFirstSeconds && seconds_to_open <= kPreOpenWindowLastSeconds;
}

std::string pre_open_key_for(std::string_view clock_date) {
    return clock_date.empty() ? std::string("once") : std::string(clock_date);
}

AutoScoutStep auto_scout_due(const AutoScoutMarket& market, const AutoScoutMemory& memory, int interval_min,
                             std::chrono::steady_clock::time_point now) {
    // A clock without a date cannot tell one morning from the next, so the
    // key is only compared for a dated clock.
    const bool pre_open_done = !market.clock_date.empty() && market.clock_date == memory.pre_open_key;
    // Tested before the market state, because the window lies before the open, where the state
    // test below would return no pass.
    if (in_pre_open_window(market.seconds_to_open) && !pre_open_done) {
        return {.start = true, .store_pre_open_key = true, .store_last_start = true, .pre_open = true};
    }
    if (market.market_state != "open") {
        return {};
    }
    // The pre-open pass counts as a start too: with a 30 minute interval, one made 1200 seconds
    // before the open puts the next 600 seconds after it.
    const std::chrono::minutes interval(std::max(interval_min, kAutoScoutMinIntervalMin));
    if (!memory.last_automatic_start || now - *memory.last_automatic_start >= interval) {
        return {.start = true, .store_last_start = true};
    }
    return {};
}

AutoScoutStep auto_scout_on_switch(const AutoScoutMarket& market) {
    const bool window = in_pre_open_window(market.seconds_to_open);
    if (market.market_state == "open" || window) {
        return {.start = true, .store_pre_open_key = window, .store_last_start = window};
    }
    return {};
}

}  // namespace kestrune
