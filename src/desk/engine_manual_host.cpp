#include "desk/engine_manual_host.h"

#include <mutex>

#include "desk/engine.h"

namespace kestrune {

bool EngineManualHost::connected() { return engine_.connected.load(); }

bool EngineManualHost::orders_armed() { return engine_.orders_armed.load(); }

bool EngineManualHost::running() { return engine_.running.load(); }

void EngineManualHost::wake_worker() { engine_.wake.store(true); }

void EngineManualHost::run_desk_operation(const std::function<void()>& step) {
    const std::scoped_lock operations(engine_.desk_operations_mutex);
    step();
}

void EngineManualHost::with_rows_locked(const std::function<void(ManualRows&)>& step) {
    const Engine::EngineLock lock(engine_.mutex);
    step(engine_.symbols);
}

Quote EngineManualHost::cached_quote(const std::string& ticker) { return engine_.session.cached_quote(ticker); }

void EngineManualHost::save_row(const SymbolState& row) { static_cast<void>(engine_.store.save_symbol(row)); }

}  // namespace kestrune
