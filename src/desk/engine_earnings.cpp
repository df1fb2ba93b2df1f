// The events calendar of the desk: its load at start, its refresh once per
// worker pass, and the earnings flatten of a held swing.

#include <string>
#include <vector>

#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"

namespace kestrune {

void Engine::load_event_calendar() {
    const CalendarFiles files = calendar_files(desk_folder, program_folder);
    const std::string source = load_desk_calendar(event_calendar, files);
    // Named at start, so an events file picked up from the working folder
    // never steers blackouts unseen.
    log_info(kEngineChannel, events_source_note(source));
}

void Engine::refresh_earnings_calendar() {
    std::vector<std::string> tickers;
    std::string today;
    {
        const EngineLock lock(mutex);
        tickers.reserve(symbols.size());
        for (const auto& entry : symbols) {
            std::string ticker = normalize_ticker(entry.first);
            if (!ticker.empty()) tickers.push_back(std::move(ticker));
        }
        if (clock.date.size() >= 10) today = clock.date;
    }
    // The broker requests run here, with no desk lock held.
    const CalendarBroker broker = session.use_alpaca() ? CalendarBroker::alpaca : CalendarBroker::tradier;
    earnings_refresher.refresh(event_calendar, std::move(tickers), today, broker,
                               tradier_earnings_fetch(session.tradier()));
}

bool Engine::earnings_flatten_due(const SymbolPassWork& work) const {
    if (!work.views->desk.earnings_flatten_swing) return false;
    const std::string session_date = work.clock.date.size() >= 10 ? work.clock.date : std::string();
    return event_calendar.earnings_before_next_session(work.symbol, session_date);
}

bool Engine::pass_earnings_flatten(SymbolPassWork& work, bool window_open) {
    if (!window_open || work.row.day_entry || !earnings_flatten_due(work)) return false;
    work.row.reasons.emplace_back("Earnings before the next session - swing lot flattens");
    return true;
}

}  // namespace kestrune
