#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "desk/engine.h"

namespace kestrune {

// Reaches the records the broker sync books into, under the locks that
// guard them.
struct EngineSyncProbe {
    static std::vector<DayTradeRecord> live_day_trades(Engine& engine) {
        return engine.books().day_trades(true);
    }
    static std::vector<CashSettlement> settlements(Engine& engine) {
        return engine.books().pending_settlements();
    }
    static std::int32_t flat_reads(Engine& engine, const std::string& ticker) {
        return engine.sync_.flat_reads(ticker);
    }
    static bool resync_requested(Engine& engine) { return engine.sync_.resync_requested(); }
    static void set_cash_account(Engine& engine, bool on) {
        engine.settings_.change_desk([on](SettingsRecord& desk, std::string&) { desk.cash_account = on; });
    }
    // Runs `work` while holding the desk-operations lock, as a symbol pass
    // does.
    template <typename Work>
    static void during_symbol_pass(Engine& engine, Work&& work) {
        const std::scoped_lock lock(engine.desk_operations_mutex_);
        work();
    }
};

}  // namespace kestrune
