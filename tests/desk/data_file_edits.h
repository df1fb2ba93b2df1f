#pragma once

// Edits a restart test makes to the files of a desk's data folder, to leave
// them as a kill at a chosen point would have.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "desk/desk_fixture.h"

namespace kestrune::testing {

// Keeps the lines of a JSON-lines file that the predicate keeps.
inline void keep_lines(const std::string& path, const std::function<bool(const nlohmann::json&)>& keep) {
    std::istringstream lines(DeskFolder::read(path));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (keep(nlohmann::json::parse(line, nullptr, false))) kept += line + "\n";
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kept;
}

// The journal's day file in the data folder; empty when there is none.
inline std::string day_file_of(const std::string& data) {
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("session_") && name.ends_with(".jsonl")) return entry.path().string();
    }
    return {};
}

}  // namespace kestrune::testing
