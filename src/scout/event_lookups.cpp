/*
 * Wraps two calendar queries in callables that hold the calendar by reference, while the any flag
 * is taken once and does not follow rows added later.
 */
#include "scout/event_lookups.h"

namespace kestrune {

EventLookups event_lookups(const EventCalendar& calendar) {
    EventLookups lookups;
    lookups.any = !calendar.empty();
    lookups.in_blackout = [&calendar](const std::string& symbol, const std::string& today, int minute) {
        return calendar.in_event_blackout(symbol, today, minute);
    };
    lookups.within_3_days = [&calendar](const std::string& symbol, const std::string& today) {
        return calendar.event_within_3_days(symbol, today);
    };
    return lookups;
}

}  // namespace kestrune
