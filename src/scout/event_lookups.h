#pragma once

#include "scout/event_calendar.h"
#include "signals/books/book_decision.h"

namespace kestrune {

// The book decision's view of the calendar. The lookups read the calendar
// itself, so it must outlive them and stay unchanged while they run (both
// happen on the desk worker thread).
EventLookups event_lookups(const EventCalendar& calendar);

}  // namespace kestrune
