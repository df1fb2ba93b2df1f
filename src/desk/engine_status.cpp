// The session phase text and the desk status report the interface shows.

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "desk/heartbeat_file.h"
#include "desk/status_texts.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

constexpr std::size_t kHeartbeatMaxBytes = 4'096;

// What desk_heartbeat.json says, as the report shows it.
nlohmann::json heartbeat_file_report() {
    nlohmann::json report = {{"exists", false}};
    const std::string path = data_file_path(kHeartbeatFileName);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) return report;
    report["exists"] = true;
    const Result<std::string> text = read_whole_file(path, kHeartbeatMaxBytes);
    if (!text.ok()) return report;
    const nlohmann::json value = nlohmann::json::parse(text.value(), nullptr, false);
    if (!value.is_object()) return report;
    const auto integer = [&](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_number_integer() ? it->get<std::int64_t>() : std::int64_t{0};
    };
    const auto flag = [&](const char* key) {
        const auto it = value.find(key);
        return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    report["last_tick_ms"] = integer("last_tick_ms");
    report["looping"] = flag("looping");
    report["connected"] = flag("connected");
    report["orders_armed"] = flag("orders_armed");
    return report;
}

}  // namespace

nlohmann::json Engine::desk_status_report() {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::int64_t now = wall_.now_ms();
    const std::int64_t last = last_tick_ms_.load();
    const bool is_connected = connected_.load();
    const bool looping = running_.load();
    const bool armed = orders_armed_.load();
    const bool alive = loop_alive();
    const bool scouting = scout_running();
    const SettingsRecord settings = settings_.desk();
    std::string market;
    std::string note;
    const std::string scout_line = scout_status();
    {
        const EngineLock lock(mutex_);
        market = market_.market_text();
    }
    note = settings_.note();
    const std::string phase = market_.session_phase_text();
    const std::string health = gate_health_text();
    const nlohmann::json heartbeat = heartbeat_file_report();

    std::string summary = "Checked at " + utc_time_text(now) + ".\n\n";
    if (!is_connected) {
        summary += "Not connected \u2014 quotes and the desk worker are off. Connect to start the loop.\n";
    } else {
        summary += std::string("Connection: Connected (") +
                   (settings.live_trading ? "live orders enabled" : "paper book") + ").\n";
        summary += "Market: " + market + " \u00b7 Session phase: " + phase + ".\n";
        if (looping) {
            summary += "Worker thread: Running. Last completed tick " + relative_age_text(now, last);
            if (last > 0) summary += " (" + utc_time_text(last) + ")";
            summary += ".\n";
            summary += std::string("Loop heartbeat: ") +
                       (alive ? "OK (within 3 min)" : "STALE (no tick in 3+ min)") + ".\n";
        } else {
            summary += "Worker thread: Not running (connected but the background loop is off).\n";
        }
        summary += std::string("Start trading: ") +
                   (armed ? "Armed \u2014 orders may be sent." : "Not armed \u2014 scoring only.") + "\n";
        if (scouting) {
            summary += "Scout: Running \u2014 " + scout_line + ".\n";
        } else if (!scout_line.empty()) {
            summary += "Scout: " + scout_line + ".\n";
        }
        summary += std::string("Auto-restart on stall: ") + (settings.desk_watchdog_restart ? "On" : "Off") + ".\n";
        if (heartbeat.value("exists", false)) {
            const std::int64_t file_tick = heartbeat.value("last_tick_ms", std::int64_t{0});
            summary += "desk_heartbeat.json: Present; file last tick " + relative_age_text(now, file_tick);
            if (file_tick > 0) summary += " (" + utc_time_text(file_tick) + ")";
            summary += ".\n";
        } else {
            summary += "desk_heartbeat.json: Not written yet (appears after the first worker tick while connected).\n";
        }
        if (!note.empty()) summary += "Watchlist: " + note + ".\n";
        if (looping && !alive) {
            summary += "\nThe worker looks stalled. Turn on auto-restart on stall or restart the host.\n";
        }
        if (!health.empty()) summary += "\n" + health;
    }
    // Fills the book cannot save would be lost at a restart: the paper
    // broker takes no new order meanwhile, and the status says why.
    const std::string paper_files = paper_.files_problem();
    if (!paper_files.empty()) {
        summary += "\nPaper book files: " + paper_files + ". New paper orders are refused until they can be written.\n";
    }

    nlohmann::json report;
    report["heartbeat_file"] = heartbeat;
    report["now_ms"] = now;
    report["last_tick_ms"] = last;
    report["tick_age_sec"] = last > 0 ? (now - last) / 1000 : -1;
    report["loop_alive"] = alive;
    report["connected"] = is_connected;
    report["worker_looping"] = looping;
    report["orders_armed"] = armed;
    report["desk_watchdog_restart"] = settings.desk_watchdog_restart;
    report["paper"] = !settings.live_trading;
    report["market"] = market;
    report["phase"] = phase;
    report["health"] = health;
    report["watch_note"] = note;
    report["scout_running"] = scouting;
    report["scout_status"] = scout_line;
    report["paper_files_problem"] = paper_files;
    report["summary"] = summary;
    return report;
}

}  // namespace kestrune
