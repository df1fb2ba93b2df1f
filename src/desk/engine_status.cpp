// The session phase text and the desk status report the interface shows.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "desk/heartbeat_file.h"
#include "desk/status_texts.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

// Bound handed to the whole-file read below. A read that is not ok leaves the report saying only
// that the file exists.
constexpr std::size_t kHeartbeatMaxBytes = 4'096;

// What desk_heartbeat.json says, as the report shows it.
nlohmann::json heartbeat_file_report() {
    // Starts as "not there", so each early return hands back a usable object: a missing file gives
    // exists=false alone, an unreadable or malformed one exists=true without the other fields.
    nlohmann::json report = {{"exists", false}};
    const std::string path = data_file_path(kHeartbeatFileName);
    std::error_code error;
    // The error_code overload reports trouble instead of throwing; a path that cannot be examined,
    // or that is a folder, counts as missing.
    if (!std::filesystem::is_regular_file(path, error) || error) return report;
    report["exists"] = true;
    const Result<std::string> text = read_whole_file(path, kHeartbeatMaxBytes);
    if (!text.ok()) return report;
    // With exceptions turned off, bad JSON comes back as a discarded value, which is not an
    // object, so the next test catches a half-written file as well as an array or a bare number.
    const nlohmann::json value = nlohmann::json::parse(text.value(), nullptr, false);
    if (!value.is_object()) return report;
    // A key that is absent or of another type reads as 0: a tick stored as 12.5 or as text is not
    // an integer and gives 0, which the summary shows without a clock time.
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

// What the report reads of the desk, taken once at its start.
struct StatusFacts {
    std::int64_t now = 0;
    // Zero stands for no completed tick: the age then becomes -1 and the summary leaves out the
    // clock time.
    std::int64_t last = 0;
    bool desk_connected = false;
    bool looping = false;
    bool armed = false;
    // Kept apart from looping, because a stall is the pair looping and not alive.
    bool alive = false;
    bool scouting = false;
    SettingsRecord settings;
    std::string scout_line;
    std::string market;
    std::string note;
    std::string phase;
    std::string health;
    nlohmann::json heartbeat;
    std::string paper_files;
};

// The connected desk's lines of the summary.
std::string connected_summary(const StatusFacts& facts) {
    const std::int64_t now = facts.now;
    // The wording follows the live_trading setting alone; whether orders may go out is the
    // separate "Start trading" line.
    std::string summary = std::string("Connection: Connected (") +
                          (facts.settings.live_trading ? "live orders enabled" : "paper book") + ").\n";
    summary += "Market: " + facts.market + " \u00b7 Session phase: " + facts.phase + ".\n";
    if (facts.looping) {
        summary += "Worker thread: Running. Last completed tick " + relative_age_text(now, facts.last);
        // Without this test a desk that has not ticked yet would show the start of the epoch as
        // its last tick.
        if (facts.last > 0) summary += " (" + utc_time_text(facts.last) + ")";
        summary += ".\n";
        summary += std::string("Loop heartbeat: ") +
                   (facts.alive ? "OK (within 3 min)" : "STALE (no tick in 3+ min)") + ".\n";
    } else {
        summary += "Worker thread: Not running (connected but the background loop is off).\n";
    }
    summary += std::string("Start trading: ") +
               (facts.armed ? "Armed \u2014 orders may be sent." : "Not armed \u2014 scoring only.") + "\n";
    if (facts.scouting) {
        // A Scout that is not running still shows the line it left behind; an empty line then
        // drops the entry altogether.
        summary += "Scout: Running \u2014 " + facts.scout_line + ".\n";
    } else if (!facts.scout_line.empty()) {
        summary += "Scout: " + facts.scout_line + ".\n";
    }
    summary +=
        std::string("Auto-restart on stall: ") + (facts.settings.desk_watchdog_restart ? "On" : "Off") + ".\n";
    if (facts.heartbeat.value("exists", false)) {
        // The typed default decides what value() returns: a plain 0 would make it an int, too
        // narrow for a millisecond timestamp. A file that could not be parsed has no such key and
        // also gives 0.
        const std::int64_t file_tick = facts.heartbeat.value("last_tick_ms", std::int64_t{0});
        summary += "desk_heartbeat.json: Present; file last tick " + relative_age_text(now, file_tick);
        if (file_tick > 0) summary += " (" + utc_time_text(file_tick) + ")";
        summary += ".\n";
    } else {
        summary += "desk_heartbeat.json: Not written yet (appears after the first worker tick while connected).\n";
    }
    if (!facts.note.empty()) summary += "Watchlist: " + facts.note + ".\n";
    if (facts.looping && !facts.alive) {
        summary += "\nThe worker looks stalled. Turn on auto-restart on stall or restart the host.\n";
    }
    if (!facts.health.empty()) summary += "\n" + facts.health;
    return summary;
}

// The readable summary: the desk's state, then the paper book's files.
std::string status_summary(const StatusFacts& facts) {
    std::string summary = "Checked at " + utc_time_text(facts.now) + ".\n\n";
    if (!facts.desk_connected) {
        summary += "Not connected \u2014 quotes and the desk worker are off. Connect to start the loop.\n";
    } else {
        summary += connected_summary(facts);
    }
    // Fills the book cannot save would be lost at a restart: the paper
    // broker takes no new order meanwhile, and the status says why.
    if (!facts.paper_files.empty()) {
        summary +=
            "\nPaper book files: " + facts.paper_files + ". New paper orders are refused until they can be written.\n";
    }
    return summary;
}

// Works from the facts alone and reads nothing of the Engine, so the fields and the summary text
// describe the same moment.
nlohmann::json status_json(const StatusFacts& facts) {
    nlohmann::json report;
    report["heartbeat_file"] = facts.heartbeat;
    report["now_ms"] = facts.now;
    report["last_tick_ms"] = facts.last;
    // Whole seconds, rounded down: now 10,500 and last 8,000 give 2. With no tick yet the age is
    // -1, which a reader must not take for a real age.
    report["tick_age_sec"] = facts.last > 0 ? (facts.now - facts.last) / 1000 : -1;
    report["loop_alive"] = facts.alive;
    report["connected"] = facts.desk_connected;
    report["worker_looping"] = facts.looping;
    report["orders_armed"] = facts.armed;
    report["desk_watchdog_restart"] = facts.settings.desk_watchdog_restart;
    report["paper"] = !facts.settings.live_trading;
    report["market"] = facts.market;
    report["phase"] = facts.phase;
    report["health"] = facts.health;
    report["watch_note"] = facts.note;
    report["scout_running"] = facts.scouting;
    report["scout_status"] = facts.scout_line;
    report["paper_files_problem"] = facts.paper_files;
    report["summary"] = status_summary(facts);
    return report;
}

}  // namespace

// Gathers the facts first and formats them afterwards. The desk's folder is put in scope before
// anything else, since heartbeat_file_report() finds its file through data_file_path(). The facts
// are read one after another, not under one lock, so neighbouring values can differ by a moment.
nlohmann::json Engine::desk_status_report() {
    const ScopedDataFolder folder_guard(desk_folder_);
    StatusFacts facts;
    facts.now = wall_.now_ms();
    facts.last = last_tick_ms_.load();
    facts.desk_connected = connected_.load();
    facts.looping = running_.load();
    facts.armed = orders_armed_.load();
    facts.alive = loop_alive();
    facts.scouting = scout_running();
    facts.settings = settings_.desk();
    facts.scout_line = scout_status();
    facts.market = market_.market_text();
    facts.note = settings_.note();
    facts.phase = market_.session_phase_text();
    facts.health = gate_health_text();
    // Read after last_tick_ms_, so a tick that completes in between can make the file's time newer
    // than the report's own.
    facts.heartbeat = heartbeat_file_report();
    facts.paper_files = paper_.files_problem();
    return status_json(facts);
}

}  // namespace kestrune
