/*
 * Gives the Scout its view of the Engine: broker reads, a REST budget, and copies of settings and
 * market state, so a pass works on values that do not change under it. Results go back as picks, a
 * saved easy-to-borrow list or a wake of the worker. set_rest_reserve comes before
 * clear_rest_reserve, which needs the client it returned.
 */
#include "desk/engine_scout_host.h"

#include <exception>

#include "desk/desk_files.h"
#include "desk/engine.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

bool EngineScoutHost::broker_connected() { return engine_.connected_.load(); }

bool EngineScoutHost::desk_worker_running() { return engine_.running_.load(); }

Result<std::vector<Quote>> EngineScoutHost::quotes(const std::vector<std::string>& symbols) {
    return engine_.session_.quotes(symbols);
}

Result<std::vector<std::string>> EngineScoutHost::easy_to_borrow() { return engine_.session_.easy_to_borrow(); }

Result<std::vector<Bar>> EngineScoutHost::daily_bars(const std::string& symbol) {
    return engine_.session_.daily_bars(symbol);
}

ScoutRestClient EngineScoutHost::set_rest_reserve(int requests) {
    // The client is named from one read of the selection, so the reserve is
    // set on, and later returned to, the same client.
    if (engine_.session_.use_alpaca()) {
        engine_.session_.alpaca().set_reserve(requests);
        return ScoutRestClient::alpaca;
    }
    engine_.session_.tradier().set_rest_reserve(requests);
    return ScoutRestClient::tradier;
}

// The reserve is cleared on the client passed in, not on the one selected now, so a broker switch
// during a pass does not leave the first client with its reserve. Being noexcept, it must catch
// here: an escaping exception would end the process.
void EngineScoutHost::clear_rest_reserve(ScoutRestClient client) noexcept {
    try {
        if (client == ScoutRestClient::alpaca) {
            engine_.session_.alpaca().set_reserve(0);
        } else {
            engine_.session_.tradier().set_rest_reserve(0);
        }
    } catch (const std::exception&) {
        // Only the pacing mutex can fail here, and nothing better is left to do.
    }
}

bool EngineScoutHost::etb_usable() { return engine_.market().etb_usable(); }

Status EngineScoutHost::save_etb_list(const std::vector<std::string>& symbols) {
    const ScopedDataFolder folder_guard(engine_.desk_folder_);
    // The qualified name is needed, since the member of the same name hides the free function. The
    // folder guard above stays in place while the list is written.
    return kestrune::save_etb_list(symbols, engine_.wall_);
}

void EngineScoutHost::reload_etb() { engine_.market().reload_etb(); }

SettingsRecord EngineScoutHost::desk_settings() { return engine_.settings().desk(); }

ScoutSettingsCopy EngineScoutHost::scout_settings() {
    // The desk and its books come from one read, so they belong to the same moment. The moves
    // empty only this local copy, and the day_short book is not handed over.
    DeskConfig records = engine_.settings_.records();
    return {.desk = std::move(records.desk),
            .books = {.swing_long = std::move(records.book(BookKind::swing_long)),
                      .swing_short = std::move(records.book(BookKind::swing_short)),
                      .day_long = std::move(records.book(BookKind::day_long))}};
}

ScoutMarketCopy EngineScoutHost::market() {
    MarketState market = engine_.market_.market();
    return {.market_state = std::move(market.text), .clock = std::move(market.clock)};
}

void EngineScoutHost::set_enable_auto_scout(bool on) {
    engine_.settings_.change_desk([on](SettingsRecord& desk, std::string&) { desk.enable_auto_scout = on; });
}

void EngineScoutHost::save_settings() { engine_.settings().save(); }

void EngineScoutHost::wake_worker() { engine_.wake_.store(true); }

void EngineScoutHost::apply_scout_picks(bool automatic) { engine_.apply_scout_picks(automatic); }

}  // namespace kestrune
