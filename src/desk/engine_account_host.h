#pragma once

#include <functional>

#include "desk/account_book.h"

namespace kestrune {

class Engine;

// The Engine as the account book's host: the route from the desk settings,
// the live broker's balances, and the desk writes queued under the desk's
// lock. Safe from any thread; the book calls it with none of its own locks
// held.
class EngineAccountHost final : public AccountHost {
public:
    explicit EngineAccountHost(Engine& engine) : engine_(engine) {}

    bool live_trading() override;
    Result<AccountBalances> read_live_balances() override;
    void under_desk_lock(const std::function<void()>& step) override;
    void queue_write(DeskWrite write) override;
    void flush_writes() override;

private:
    Engine& engine_;
};

}  // namespace kestrune
