#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "desk/fill_books.h"

namespace kestrune {

class Engine;

// The Engine as the fill books' host: the desk's lock, the settings, the
// balances, the entry times and the row table. Safe from any thread; the
// books call it with none of their own locks held.
class EngineFillHost final : public FillHost {
public:
    explicit EngineFillHost(Engine& engine) : engine_(engine) {}

    bool desk_locked_by_this_thread() override;
    void with_desk_locked(const std::function<void()>& step) override;
    std::shared_ptr<const SettingsViews> settings_views() override;
    CooldownSettings reentry_cooldown() override;
    FillBookSnapshot fill_book(BookKind book) override;
    bool live_trading() override;
    void refresh_balances(const std::string& note) override;
    void note_entry_time(std::int64_t now_ms) override;
    bool with_row_locked(const std::string& ticker, const std::function<void(SymbolState&)>& change) override;

private:
    Engine& engine_;
};

// The Engine's decision journal, state store and equity-peak file as the
// records the fill books write after the desk's lock. Safe from any thread:
// each keeps its own lock.
class EngineDeskRecords final : public DeskRecords {
public:
    explicit EngineDeskRecords(Engine& engine) : engine_(engine) {}

    nlohmann::json prepare_trade(const TradeEvent& trade) override;
    Status log_prepared_trade(const nlohmann::json& trade) override;
    Status log_trade(const TradeEvent& trade) override;
    Result<bool> complete_trade(const nlohmann::json& trade) override;
    Result<std::set<std::string>> journaled_fills(std::int64_t at) override;
    Status save_rows(const std::vector<SymbolState>& rows) override;
    void hold_row_saves(const std::string& ticker, bool held) override;
    Status save_equity_peak(double peak) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
