/*
 * Finds and reads the ticker list that the ticker box searches. locate_ticker_universe gathers the
 * candidate paths, and choose_ticker_universe reads them in order until one holds a full list,
 * then settles for a shorter one or the built-in list. An unreadable or malformed file counts as
 * an empty list, so it only passes the turn to the next candidate.
 */
#include "scout/ticker_universe_file.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "scout/builtin_universe.h"
#include "scout/folder_path.h"
#include "scout/normalize_symbol.h"
#include "scout/sector_tables.h"

namespace kestrune {
namespace {

constexpr std::string_view kUniverseFileName = "ticker_universe.json";

// std::unique drops only equal neighbours, so the sort has to come first.
void sort_unique(std::vector<std::string>& symbols) {
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
}

// A relative candidate is named by where it was found, so the log tells
// which working folder decided the universe.
std::string shown_path(const std::string& path) {
    std::error_code error;
    // This overload reports a failure through the error code instead of throwing, so a path that
    // cannot be resolved is logged as given.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

}  // namespace

std::vector<std::string> read_ticker_universe(const std::string& path) {
    try {
        const Result<std::string> text = read_whole_file(path, kMaxTickerUniverseBytes);
        if (!text.ok()) return {};
        const nlohmann::json document = json_parse(text.value());
        if (!document.is_object()) return {};
        const auto member = document.find("symbols");
        if (member == document.end() || !member->is_array()) return {};
        std::vector<std::string> symbols;
        for (const nlohmann::json& element : *member) {
            // get_ref throws on an element that is not text, and the catch below would then give
            // up the whole file. Skipping it here loses only that element.
            if (!element.is_string()) continue;
            std::string symbol = normalize_symbol(element.get_ref<const std::string&>());
            if (!symbol.empty()) symbols.push_back(std::move(symbol));
        }
        sort_unique(symbols);
        return symbols;
    } catch (const std::exception&) {
        // Out of memory on a file near the cap: the candidate is passed over.
        return {};
    }
}

std::vector<std::string> ticker_universe_candidates(std::string_view data_folder, std::string_view exe_folder) {
    std::vector<std::string> candidates;
    if (!data_folder.empty()) candidates.push_back(path_in_folder(data_folder, kUniverseFileName));
    if (!exe_folder.empty()) {
        candidates.push_back(path_in_folder(exe_folder, "bin/ticker_universe.json"));
        candidates.push_back(path_in_folder(exe_folder, kUniverseFileName));
    }
    // Without a program folder there is no parent to derive, so both parent candidates drop out as
    // well.
    const std::string parent = exe_folder.empty() ? std::string() : parent_directory(exe_folder);
    if (!parent.empty()) {
        candidates.push_back(path_in_folder(parent, "bin/ticker_universe.json"));
        candidates.push_back(path_in_folder(parent, "config/ticker_universe.json"));
    }
    candidates.emplace_back("cpp/config/ticker_universe.json");
    candidates.emplace_back("config/ticker_universe.json");
    return candidates;
}

const std::vector<std::string>& fallback_ticker_universe() {
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const std::vector<std::string> universe = [] {
        std::vector<std::string> symbols(builtin_universe.begin(), builtin_universe.end());
        for (const std::string_view etf : sector_etfs) {
            // A fund already in the built-in list is not added again, because the sort below does
            // not remove repeats.
            if (std::find(builtin_universe.begin(), builtin_universe.end(), etf) == builtin_universe.end()) {
                symbols.emplace_back(etf);
            }
        }
        std::sort(symbols.begin(), symbols.end());
        return symbols;
    }();
    return universe;
}

TickerUniverseChoice choose_ticker_universe(std::span<const std::string> candidates) {
    // Read each candidate once; the second pass only looks again.
    std::vector<std::vector<std::string>> lists;
    lists.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        lists.push_back(read_ticker_universe(candidates[i]));
        // A full list ends the search, and later candidates are not read. Lists of 300, 0 and 600
        // symbols choose the third here; lists of 300, 0 and 40 fall through to the pass below,
        // which chooses the first.
        if (lists.back().size() >= kFullTickerUniverse) return {std::move(lists.back()), candidates[i]};
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (!lists[i].empty()) return {std::move(lists[i]), candidates[i]};
    }
    // The shared list is copied, and the empty source tells locate_ticker_universe to log it as
    // the built-in one.
    return {fallback_ticker_universe(), ""};
}

std::vector<std::string> locate_ticker_universe() {
    const std::vector<std::string> candidates = ticker_universe_candidates(data_folder_tag(), exe_directory());
    TickerUniverseChoice choice = choose_ticker_universe(candidates);
    std::string note = "Ticker universe: " + std::to_string(choice.symbols.size()) + " symbols from ";
    note += choice.source.empty() ? std::string("the built-in list") : shown_path(choice.source);
    log_info("ENGINE", std::move(note));
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // list would be copied.
    return std::move(choice.symbols);
}

}  // namespace kestrune
