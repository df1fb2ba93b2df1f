#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scout/monitor_host.h"

namespace kestrune {

class Engine;

// The Engine as the Monitors' host: its desk record, rows and desk note under
// Engine::mutex, its state store, the selected broker's stream and cached
// quotes, its 1-minute history queue, its settings save and its journal.
// Every member is safe from any thread. The Monitor operations call it with
// the Engine's watchlist lock held and Engine::mutex free; save_row alone
// runs inside with_desk, under Engine::mutex.
class EngineMonitorHost final : public MonitorHost {
public:
    explicit EngineMonitorHost(Engine& engine) : engine_(engine) {}

    void with_desk(const std::function<void(MonitorDesk&)>& fn) override;
    SymbolState load_row(const std::string& symbol) override;
    void save_row(const SymbolState& row) override;
    bool connected() const override;
    void set_stream_symbols(const std::vector<std::string>& symbols) override;
    void queue_history(const std::vector<std::string>& symbols, std::int32_t market_date) override;
    Quote cached_quote(const std::string& symbol) override;
    void save_settings() override;
    void wake() override;
    void journal_append(std::int64_t ms, const nlohmann::json& record) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
