#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The pre-open window: a pass 15 to 20 minutes before the open refreshes the
// overnight leads.
inline constexpr int kPreOpenWindowFirstSeconds = 901;
inline constexpr int kPreOpenWindowLastSeconds = 1200;
// Passes while the market is open are at least this far apart, whatever the
// setting says.
inline constexpr int kAutoScoutMinIntervalMin = 15;

// What the schedule sees of the market at one moment.
struct AutoScoutMarket {
    std::string_view market_state;  // the desk's market state text ("open", ...)
    int seconds_to_open = -1;       // 0 while open, -1 when the clock gives no open time
    std::string_view clock_date;    // the broker clock's date, may be empty
};

// The schedule's memory between checks. The owner keeps it thread-safe (the
// key under a mutex, the time in an atomic); these rules only read it.
struct AutoScoutMemory {
    std::string pre_open_key;  // market date of the last pre-open pass
    std::optional<std::chrono::steady_clock::time_point> last_automatic_start;
};

// One decision of the schedule: whether to start a pass, and what the owner
// stores first (the market date as pre-open key, now as last automatic start).
struct AutoScoutStep {
    bool start = false;
    bool store_pre_open_key = false;
    bool store_last_start = false;
    bool pre_open = false;  // the pre-open pass, which the owner logs

    bool operator==(const AutoScoutStep&) const = default;
};

bool in_pre_open_window(int seconds_to_open);

// The pre-open key stored for a clock date: the date, or "once" for a clock
// without one.
std::string pre_open_key_for(std::string_view clock_date);

// The check made on every desk worker pass while auto-scout is on, a broker
// is connected and no pass runs: one pre-open pass per market date, then a
// pass every max(interval, 15) minutes while the market is open.
AutoScoutStep auto_scout_due(const AutoScoutMarket& market, const AutoScoutMemory& memory, int interval_min,
                             std::chrono::steady_clock::time_point now);

// Switching auto-scout on (the last automatic start already cleared): a pass
// at once while the market is open or inside the pre-open window, none
// otherwise. Only a start inside the window is remembered, so after a pass
// started while open the worker's first check starts the next one.
AutoScoutStep auto_scout_on_switch(const AutoScoutMarket& market);

}  // namespace kestrune
