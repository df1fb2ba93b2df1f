#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "desk/engine.h"

namespace kestrune {

// Reaches the desk's guarded state the way its own passes do, under the
// locks that guard it, for the tests of the quote feed and market context.
struct EngineFeedProbe {
    static void put_row(Engine& engine, SymbolState row) {
        const std::scoped_lock lock(engine.mutex);
        std::string key = row.symbol;
        engine.symbols.insert_or_assign(std::move(key), std::move(row));
    }
    static double cvd(Engine& engine, const std::string& ticker) {
        const std::scoped_lock lock(engine.bar_mutex);
        const auto it = engine.flow_tapes.find(ticker);
        return it == engine.flow_tapes.end() ? 0 : it->second.cvd();
    }
    static bool has_tape(Engine& engine, const std::string& ticker) {
        const std::scoped_lock lock(engine.bar_mutex);
        return engine.flow_tapes.count(ticker) > 0;
    }
    static double minute_volume(Engine& engine, const std::string& ticker) {
        const std::scoped_lock lock(engine.minute_mutex);
        const auto it = engine.minute_bars.find(ticker);
        if (it == engine.minute_bars.end()) return 0;
        double volume = 0;
        for (const Bar& bar : it->second.builder.today_bars()) volume += bar.volume;
        if (it->second.builder.has_forming()) volume += it->second.builder.forming().volume;
        return volume;
    }
    static void clear_wake(Engine& engine) { engine.wake.store(false); }
    // Runs `work` holding Engine::mutex, as a desk pass does.
    template <typename Work>
    static void under_engine_lock(Engine& engine, Work&& work) {
        const std::scoped_lock lock(engine.mutex);
        work();
    }
    static void set_live(Engine& engine, bool live) {
        const std::scoped_lock lock(engine.mutex);
        engine.desk.live_trading = live;
    }
    static void seed_minutes(Engine& engine, const std::string& ticker, const std::vector<Bar>& bars, int day) {
        const std::scoped_lock lock(engine.minute_mutex);
        engine.minute_slot_locked(ticker).builder.seed(bars, day, engine.wall.now_ms());
    }
    static std::size_t cache_size(Engine& engine) {
        const std::scoped_lock lock(engine.bar_changed_mutex);
        return engine.bar_changed.size();
    }
    static void set_paper_equity(Engine& engine, double equity) {
        const std::scoped_lock lock(engine.mutex);
        engine.paper_balances.equity = equity;
    }
    static void set_sector(Engine& engine, const std::string& etf, bool laggard, const std::vector<double>& closes) {
        std::vector<SectorSeries> trends;
        {
            const std::scoped_lock lock(engine.mutex);
            if (laggard) engine.market_regime.sector_laggards.push_back(etf);
            trends = engine.sector_trends;
        }
        std::erase_if(trends, [&etf](const SectorSeries& sector) { return sector.ticker == etf; });
        SectorSeries& series = trends.emplace_back(SectorSeries{etf, {}});
        for (std::size_t i = 0; i < closes.size(); ++i) {
            series.closes.push_back(DatedClose{20250601 + static_cast<std::int32_t>(i), closes[i]});
        }
        engine.store_sector_trends(std::move(trends));
    }
};

}  // namespace kestrune
