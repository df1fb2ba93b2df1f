#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "orders/sim_broker.h"
#include "support/fake_clock.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// A desk on the given clocks whose passes the caller drives, with its
// program folder at `program_folder`.
inline EngineOptions caller_driven_options(const std::string& program_folder, Clock& wall, Clock& steady) {
    EngineOptions options;
    options.wall_clock = &wall;
    options.interval_clock = &steady;
    options.program_folder = program_folder;
    options.worker = WorkerMode::caller;
    // Nothing in these tests may reach a real host.
    options.calibration_origin = "http://127.0.0.1:9";
    return options;
}

// A desk in a temporary folder: <root>/data is its data folder and
// <root>/prog/ its program folder, on fake clocks, with the caller driving
// the passes.
class DeskFolder {
public:
    DeskFolder() {
        std::filesystem::create_directories(data());
        std::filesystem::create_directories(program());
    }

    std::string data() const { return root_.str() + "/data/"; }
    std::string program() const { return root_.str() + "/prog/"; }
    std::string root() const { return root_.str() + "/"; }

    EngineOptions options() { return caller_driven_options(program(), wall, steady); }

    std::unique_ptr<Engine> make_engine() { return std::make_unique<Engine>(data(), options()); }

    // A paper book built as the desk builds its own (default start cash, the
    // wall clock), for a test that hands it to a desk and keeps the handle.
    std::shared_ptr<SimBroker> new_paper_book() {
        return std::make_shared<SimBroker>(SimBroker::kDefaultStartCash, wall);
    }

    static void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static void write_json(const std::string& path, const nlohmann::json& value) { write(path, value.dump()); }
    static std::string read(const std::string& path) {
        return kestrune::testing::file_text(path);
    }
    static nlohmann::json read_json(const std::string& path) {
        return nlohmann::json::parse(read(path), nullptr, false);
    }

    FakeClock wall;
    FakeClock steady{1'000};

private:
    TempDir root_;
};

}  // namespace kestrune::testing
