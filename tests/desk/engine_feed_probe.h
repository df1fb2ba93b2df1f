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
        const std::scoped_lock lock(engine.mutex_);
        std::string key = row.symbol;
        engine.symbols_.insert_or_assign(std::move(key), std::move(row));
    }
    static void clear_wake(Engine& engine) { engine.wake_.store(false); }
    // Runs `work` holding Engine::mutex, as a desk pass does.
    template <typename Work>
    static void under_engine_lock(Engine& engine, Work&& work) {
        const std::scoped_lock lock(engine.mutex_);
        work();
    }
    static void set_live(Engine& engine, bool live) {
        engine.settings_.change_desk([live](SettingsRecord& desk, std::string&) { desk.live_trading = live; });
    }
    static void set_paper_equity(Engine& engine, double equity) {
        AccountBalances paper = engine.account_.paper();
        paper.equity = equity;
        engine.account_.store_paper(paper);
    }
    static void set_sector(Engine& engine, const std::string& etf, bool laggard, const std::vector<double>& closes) {
        if (laggard) {
            MarketRegime regime = engine.market_.regime();
            regime.sector_laggards.push_back(etf);
            engine.market_.store_regime(std::move(regime));
        }
        std::vector<SectorSeries> trends = engine.market_.sector_trends();
        std::erase_if(trends, [&etf](const SectorSeries& sector) { return sector.ticker == etf; });
        SectorSeries& series = trends.emplace_back(SectorSeries{etf, {}});
        for (std::size_t i = 0; i < closes.size(); ++i) {
            series.closes.push_back(DatedClose{20250601 + static_cast<std::int32_t>(i), closes[i]});
        }
        engine.market_.store_sector_trends(std::move(trends));
    }
};

}  // namespace kestrune
