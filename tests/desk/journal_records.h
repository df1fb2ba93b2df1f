#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

// The records of one kind in the decision journal's day files of `folder`,
// in file order; a line that does not read as a JSON object is skipped.
inline std::vector<nlohmann::json> journal_records(const std::string& folder, const std::string& kind) {
    std::vector<nlohmann::json> records;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("session_") || entry.path().extension() != ".jsonl") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.value("kind", "") == kind) records.push_back(std::move(record));
        }
    }
    return records;
}

}  // namespace kestrune::testing
