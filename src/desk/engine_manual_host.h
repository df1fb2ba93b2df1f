#pragma once

#include <functional>
#include <string>

#include "desk/manual_desk.h"

namespace kestrune {

class Engine;

// The Engine as the manual orders' host: its flags and worker, the
// desk-operations lock, the row table under Engine::mutex, the broker
// session's cached quote and the state store. Safe from any thread; the
// manual orders call it with none of their own locks held.
class EngineManualHost final : public ManualHost {
public:
    explicit EngineManualHost(Engine& engine) : engine_(engine) {}

    bool connected() override;
    bool orders_armed() override;
    bool running() override;
    void wake_worker() override;
    void run_desk_operation(const std::function<void()>& step) override;
    void with_rows_locked(const std::function<void(ManualRows&)>& step) override;
    Quote cached_quote(const std::string& ticker) override;
    void save_row(const SymbolState& row) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
