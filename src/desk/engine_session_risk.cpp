#include <string>

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/time/eastern_time.h"

namespace kestrune {
namespace {

constexpr const char* kSessionEquityFile = "session_equity.json";
constexpr std::size_t kMarketDateLength = 10;
constexpr std::int64_t kRollRetryMs = 30'000;

const char* mode_text(bool live) { return live ? "live" : "paper"; }

nlohmann::json read_session_file() {
    Result<nlohmann::json> read = read_json_file(data_file_path(kSessionEquityFile));
    if (!read.ok() || !read.value().is_object()) return nlohmann::json::object();
    return std::move(read).value();
}

// The anchor may be taken only up to 09:35 Eastern: later, the morning's
// moves are already in the equity.
bool before_anchor_cutoff(std::int64_t now_ms) {
    const EasternTime t = eastern_parts(now_ms);
    return t.hour < 9 || (t.hour == 9 && t.minute <= 35);
}

}  // namespace

void Engine::roll_session_equity(const std::string& market_date) {
    if (market_date.size() < kMarketDateLength) return;
    const bool live = live_trading();
    bool need_load = false;
    {
        const std::scoped_lock lock(session_equity_mutex);
        if (live != session_equity_live) {
            session_day.clear();
            session_equity = 0;
            session_equity_live = live;
        }
        need_load = session_day.empty();
    }
    if (need_load) load_session_equity(market_date);
    {
        const std::scoped_lock lock(session_equity_mutex);
        if (session_day == market_date && session_equity > 0) return;
        const std::int64_t now = steady.now_ms();
        if (session_equity_saved_ms != 0 && now - session_equity_saved_ms < kRollRetryMs) return;
        session_equity_saved_ms = now;
    }
    // The account is read before the session lock is taken again: the
    // refresh takes Engine::mutex, which ranks above no leaf lock.
    refresh_balances("session day roll");
    const double equity = current_equity();
    if (!(equity > 0) || !before_anchor_cutoff(wall.now_ms())) return;
    {
        const std::scoped_lock lock(session_equity_mutex);
        session_day = market_date;
        session_equity = equity;
        session_equity_live = live;
    }
    const ScopedDataFolder folder_guard(desk_folder);
    nlohmann::json file = read_session_file();
    const std::string mode = mode_text(live);
    file[mode + "_day"] = market_date;
    file[mode + "_equity"] = equity;
    file.erase("day");
    file.erase("equity");
    file.erase("mode");
    // A failed write leaves the anchor in memory; it is only the restart
    // memory of the day.
    (void)write_file_atomic(data_file_path(kSessionEquityFile), file.dump());
}

void Engine::load_session_equity(const std::string& market_date) {
    if (market_date.size() < kMarketDateLength) return;
    const bool live = live_trading();
    nlohmann::json file;
    {
        const ScopedDataFolder folder_guard(desk_folder);
        file = read_session_file();
    }
    const std::string mode = mode_text(live);
    const bool own_keys = file.contains(mode + "_day");
    const nlohmann::json day = file.value(own_keys ? mode + "_day" : "day", nlohmann::json());
    const nlohmann::json equity = file.value(own_keys ? mode + "_equity" : "equity", nlohmann::json());
    if (!day.is_string() || !equity.is_number()) return;
    if (day.get<std::string>() != market_date || !(equity.get<double>() > 0)) return;
    const std::scoped_lock lock(session_equity_mutex);
    session_day = market_date;
    session_equity = equity.get<double>();
    session_equity_live = live;
}

double Engine::session_anchor() {
    const std::scoped_lock lock(session_equity_mutex);
    return session_equity;
}

double Engine::current_equity() const {
    const EngineLock lock(mutex);
    return desk.live_trading ? live_balances.equity : paper_balances.equity;
}

bool Engine::daily_loss_limit_hit() {
    double limit_pct = 0;
    {
        const EngineLock lock(mutex);
        limit_pct = desk.daily_loss_limit_pct;
    }
    const double anchor = session_anchor();
    if (!(limit_pct > 0) || !(anchor > 0)) return false;
    const double equity = current_equity();
    const double change = equity > 0 ? equity - anchor : 0;
    return change <= -(limit_pct / 100) * anchor;
}

}  // namespace kestrune
