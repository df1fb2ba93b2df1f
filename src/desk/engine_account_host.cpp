/*
 * Passes the account book's calls on to the engine's broker session, row lock and fill books.
 */
#include "desk/engine_account_host.h"

#include <utility>

#include "desk/engine.h"

namespace kestrune {

bool EngineAccountHost::live_trading() { return engine_.live_trading(); }

Result<AccountBalances> EngineAccountHost::read_live_balances() { return engine_.session_.balances(); }

void EngineAccountHost::under_desk_lock(const std::function<void()>& step) {
    // Held until step returns or throws; the mutex is recursive, so step may take it again.
    const Engine::EngineLock lock(engine_.mutex_);
    step();
}

void EngineAccountHost::queue_write(DeskWrite write) { engine_.books().queue(std::move(write)); }

void EngineAccountHost::flush_writes() { engine_.books().flush(); }

}  // namespace kestrune
