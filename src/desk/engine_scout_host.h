#pragma once

#include <string>
#include <vector>

#include "scout/scout_host.h"

namespace kestrune {

class Engine;

// The Engine as the Scout's host: the selected broker client's reads and REST
// budget, the desk's easy-to-borrow set, copies of its settings and market
// view, and its watchlist for the picks. Every member is safe from any thread
// (the Scout runner calls it from the UI thread, the desk worker and the
// Scout thread); none is called with Engine::mutex held, and the broker reads
// take no lock of the desk.
class EngineScoutHost final : public ScoutHost {
public:
    explicit EngineScoutHost(Engine& engine) : engine_(engine) {}

    bool broker_connected() override;
    bool desk_worker_running() override;

    Result<std::vector<Quote>> quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<std::string>> easy_to_borrow() override;
    Result<std::vector<Bar>> daily_bars(const std::string& symbol) override;

    ScoutRestClient set_rest_reserve(int requests) override;
    void clear_rest_reserve(ScoutRestClient client) noexcept override;

    bool etb_usable() override;
    Status save_etb_list(const std::vector<std::string>& symbols) override;
    void reload_etb() override;

    SettingsRecord desk_settings() override;
    ScoutSettingsCopy scout_settings() override;
    ScoutMarketCopy market() override;

    void set_enable_auto_scout(bool on) override;
    void save_settings() override;
    void wake_worker() override;
    void apply_scout_picks(bool automatic) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
