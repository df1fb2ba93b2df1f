/*
 * Keeps the Scout's universe in a JSON file between passes. Saving stamps the list with the
 * current time; loading checks that stamp before it reads the symbols, and gives an empty list for
 * whatever it cannot use.
 */
#include "scout/scout_universe_file.h"

#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "scout/folder_path.h"
#include "scout/scout_symbol_list.h"

namespace kestrune {

namespace {

constexpr std::string_view kScoutUniverseFile = "scout_universe.json";

// The age limit is inclusive: a stamp 43,200,000 ms away still counts as fresh, one a millisecond
// further does not.
bool scout_universe_fresh(const nlohmann::json& document, std::int64_t now_ms) {
    const auto stamp = document.find("ts_ms");
    if (stamp == document.end() || !stamp->is_number_integer()) {
        return false;
    }
    const std::int64_t ts_ms = stamp->get<std::int64_t>();
    if (ts_ms < 1) {
        return false;
    }
    // Both sides as differences of values within range: ts_ms >= 1 and a
    // sane now_ms cannot overflow here.
    return now_ms - ts_ms <= kScoutUniverseMaxAgeMs && ts_ms - now_ms <= kScoutUniverseMaxAgeMs;
}

}  // namespace

std::vector<std::string> load_scout_universe(std::string_view data_folder, std::int64_t now_ms) {
    if (data_folder.empty()) {
        return {};
    }
    const Result<nlohmann::json> document = read_json_file(path_in_folder(data_folder, kScoutUniverseFile));
    // The order matters: the value is read only after a successful result, and members are looked
    // up only in an object.
    if (!document.ok() || !document.value().is_object() || !scout_universe_fresh(document.value(), now_ms)) {
        return {};
    }
    const auto symbols = document.value().find("symbols");
    if (symbols == document.value().end() || !symbols->is_array()) {
        return {};
    }
    std::vector<std::string> texts;
    for (const nlohmann::json& element : *symbols) {
        if (element.is_string()) {
            texts.push_back(element.get<std::string>());
        }
    }
    // The list may be short or empty here; no minimum size is applied.
    return normalize_symbol_list(texts);
}

void save_scout_universe(std::string_view data_folder, const std::vector<std::string>& symbols, std::int64_t now_ms) {
    if (data_folder.empty()) {
        return;
    }
    // The symbols are written as given, since loading normalises them.
    const nlohmann::json document = {{"ts_ms", now_ms}, {"symbols", symbols}};
    (void)write_file_atomic(path_in_folder(data_folder, kScoutUniverseFile), document.dump());
}

}  // namespace kestrune
