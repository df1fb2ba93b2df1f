#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"

namespace kestrune::testing {

// A paper desk in a temporary folder, wired to the loopback brokers, with a
// watchlist and paper lots (a long and a short) restored from its files and
// connected, so every figure the window shows has something in it.
struct PaperDeskFixture : ConnectedDeskFixture {
    // With WorkerMode::thread the desk's own worker runs its passes on the
    // real steady clock; otherwise the test drives them.
    explicit PaperDeskFixture(WorkerMode worker = WorkerMode::caller) {
        DeskFolder::write_json(folder.data() + "settings.json", {{"watchlist", {"SPY", "AAPL", "MSFT", "NVDA"}}});
        nlohmann::json lots = nlohmann::json::array();
        lots.push_back({{"symbol", "AAPL"}, {"qty", 10}, {"avg", 180.0}});
        lots.push_back({{"symbol", "MSFT"}, {"qty", -5}, {"avg", 400.0}});
        DeskFolder::write_json(folder.data() + "paper_book.json",
                               {{"cash", 22'000.0}, {"equity", 25'000.0}, {"lots", lots}, {"next_id", 3}});
        EngineOptions options = engine_options();
        options.worker = worker;
        if (worker == WorkerMode::thread) options.interval_clock = &steady_clock();
        engine = make_engine(options);
        caller_runs_passes = worker == WorkerMode::caller;
    }

    // Connects to the fake Tradier, routes to the broker and back to the
    // paper book (which brings its lots into the rows) and runs one pass;
    // false when it could not.
    bool connect_and_pass() {
        if (!engine->connect().ok() || !engine->set_live(true, false) || !engine->set_live(false, false)) {
            return false;
        }
        if (caller_runs_passes) engine->tick_once();
        return true;
    }

    std::unique_ptr<Engine> engine;
    bool caller_runs_passes = true;
};

}  // namespace kestrune::testing
