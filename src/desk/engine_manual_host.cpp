/*
 * Forwards the manual orders' calls to Engine members; the two methods that take a step run it on
 * the caller's thread and hold their lock until it returns.
 */
#include "desk/engine_manual_host.h"

#include <mutex>

#include "desk/engine.h"

namespace kestrune {

bool EngineManualHost::connected() { return engine_.connected_.load(); }

bool EngineManualHost::orders_armed() { return engine_.orders_armed_.load(); }

bool EngineManualHost::running() { return engine_.running_.load(); }

void EngineManualHost::wake_worker() { engine_.wake_.store(true); }

void EngineManualHost::run_desk_operation(const std::function<void()>& step) {
    const std::scoped_lock operations(engine_.desk_operations_mutex_);
    step();
}

// The step gets the live table, not a copy, so references into it must not be kept after the step
// returns.
void EngineManualHost::with_rows_locked(const std::function<void(ManualRows&)>& step) {
    const Engine::EngineLock lock(engine_.mutex_);
    step(engine_.symbols_);
}

Quote EngineManualHost::cached_quote(const std::string& ticker) { return engine_.session_.cached_quote(ticker); }

void EngineManualHost::save_row(const SymbolState& row) { static_cast<void>(engine_.store_.save_symbol(row)); }

}  // namespace kestrune
