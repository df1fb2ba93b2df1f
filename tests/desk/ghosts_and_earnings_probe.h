#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "desk/engine.h"

namespace kestrune {

// Reaches the desk's events calendar, its refresh and the pass's step of the
// blocked ghosts, under the locks the desk itself takes.
struct GhostsAndEarningsProbe {
    static void step_blocked_ghosts(Engine& engine, const SymbolPassWork& work) {
        engine.symbol_passes.step_blocked_ghosts(work);
    }
    static void refresh_earnings(Engine& engine) { engine.refresh_earnings_calendar(); }
    static bool earnings_before_next_session(const Engine& engine, const std::string& symbol,
                                             const std::string& date) {
        return engine.market_context.earnings_before_next_session(symbol, date);
    }
    static void set_clock(Engine& engine, MarketClock clock) { engine.market_context.set_clock(std::move(clock)); }
    // Whether another thread could take Engine::mutex at this moment.
    static bool engine_mutex_free(Engine& engine) {
        if (!engine.mutex.try_lock()) return false;
        engine.mutex.unlock();
        return true;
    }
};

}  // namespace kestrune
