#include <algorithm>
#include <string>

#include "desk/engine.h"
#include "foundation/log.h"

namespace kestrune {
namespace {

constexpr std::size_t kMarketDateLength = 10;
constexpr int kOpenPhase = 4;
constexpr std::size_t kTrendCloses = 20;

bool is_laggard(const MarketRegime& regime, const std::string& etf) {
    return std::find(regime.sector_laggards.begin(), regime.sector_laggards.end(), etf) !=
           regime.sector_laggards.end();
}

}  // namespace

bool sector_trend_weak(const std::vector<SectorSeries>& sectors, const std::string& etf) {
    const auto it = std::find_if(sectors.begin(), sectors.end(),
                                 [&etf](const SectorSeries& sector) { return sector.ticker == etf; });
    if (it == sectors.end() || it->closes.size() < kTrendCloses) return false;
    const std::vector<DatedClose>& closes = it->closes;
    double sum = 0;
    for (std::size_t i = closes.size() - kTrendCloses; i < closes.size(); ++i) sum += closes[i].close;
    const double mean = sum / static_cast<double>(kTrendCloses);
    const double last = closes.back().close;
    return last > 0 && mean > 0 && mean > last;
}

void Engine::refresh_pwin_calibration(const std::string& market_date, int session_phase) {
    if (market_date.size() < kMarketDateLength) return;
    bool enforce = false;
    {
        const EngineLock lock(mutex);
        enforce = settings_component.views()->desk.enforce_market_hours;
        if (pwin_refresh_day == market_date || (enforce && session_phase != kOpenPhase)) return;
    }
    refresh_calibration();
    {
        const EngineLock lock(mutex);
        pwin_refresh_day = market_date;
    }
    log_info("PROB", "Refreshed p_win_calibration.json for " + market_date +
                         (enforce ? " (cash open bell)" : " (session day)"));
}

bool Engine::daily_loss_limit_hit() {
    double limit_pct = 0;
    {
        const EngineLock lock(mutex);
        limit_pct = settings_component.views()->desk.daily_loss_limit_pct;
    }
    return account_book.daily_loss_limit_hit(limit_pct);
}

bool Engine::sector_lagging(const std::string& etf) const {
    const EngineLock lock(mutex);
    if (!settings_component.views()->desk.sector_block_long_laggards || etf.empty()) return false;
    return is_laggard(market_regime, etf) && sector_trend_weak(sector_trends, etf);
}

double Engine::sector_size_multiplier(const std::string& etf) const {
    const EngineLock lock(mutex);
    const std::shared_ptr<const SettingsViews> settings = settings_component.views();
    if (!settings->desk.sector_block_long_laggards || etf.empty()) return 1.0;
    if (is_laggard(market_regime, etf) && !sector_trend_weak(sector_trends, etf)) {
        return settings->desk.sector_laggard_long_risk_mult;
    }
    return 1.0;
}

}  // namespace kestrune
