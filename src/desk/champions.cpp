/*
 * Ranks champion files by the version number inside them and turns the winner into a book's
 * settings. A factory restore first looks for the pinned copy in the data folder, then for the
 * best candidate among the folders, which it pins on the way, and last asks the settings layer.
 * Versions come from one reader whose -1 means "not a candidate", so the search and the
 * pinned-copy test agree on which files count. The telltale check at the end tells an untouched
 * book from a tuned one.
 */
#include "desk/champions.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/settings/desk_config.h"
#include "foundation/settings/settings_files.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {

int read_champion_version(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxSettingsFileBytes);
    if (!text.ok()) return -1;
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // it reads as version 0.
    const nlohmann::json value = nlohmann::json::parse(text.value(), nullptr, false);
    if (!value.is_object()) return 0;
    const auto version = value.find("champion_version");
    if (version == value.end() || !version->is_number()) return 0;
    const double number = version->get<double>();
    if (!std::isfinite(number)) return 0;
    constexpr double kMax = std::numeric_limits<int>::max();
    // Clamped before the cast, because converting a double outside int's range is undefined. So
    // 3e9 gives the largest int, 2.9 gives 2 and -4 gives 0.
    if (number >= kMax) return std::numeric_limits<int>::max();
    if (number <= 0) return 0;
    return static_cast<int>(number);
}

std::vector<std::string> champion_folders(const std::string& data_folder, const std::string& program_folder) {
    std::vector<std::string> folders;
    if (!data_folder.empty()) folders.push_back(data_folder + "deliverable/");
    if (!program_folder.empty()) {
        folders.push_back(program_folder + "bin/deliverable/");
        folders.push_back(program_folder + "deliverable/");
        const std::string parent = parent_directory(program_folder);
        if (!parent.empty()) {
            folders.push_back(parent + "bin/deliverable/");
            folders.push_back(parent + "config/deliverable/");
        }
    }
    return folders;
}

std::string find_champion_bundle(BookKind book, const std::string& data_folder, const std::string& program_folder) {
    std::string best;
    int best_version = -1;
    for (const std::string& folder : champion_folders(data_folder, program_folder)) {
        const std::string path = folder + champion_file_name(book);
        const int version = read_champion_version(path);
        // The strict comparison keeps the earlier folder on a tie: versions 3, 5, 5 in folder
        // order choose the second file.
        if (version >= 0 && (best.empty() || version > best_version)) {
            best = path;
            best_version = version;
        }
    }
    return best;
}

SettingsRecord book_settings_from_json(const std::string& path) {
    SettingsResult record = read_settings_file(path);
    return record.ok() ? std::move(record).value() : make_default_settings();
}

SettingsRecord factory_book_settings(BookKind book, const std::string& data_folder,
                                     const std::string& program_folder) {
    const std::string factory = data_folder.empty() ? "" : data_folder + "factory/" + champion_file_name(book);
    // The pinned copy wins whatever its version: pinned at 2, it is still used after a version 5
    // champion arrives.
    if (!factory.empty() && read_champion_version(factory) >= 0) return book_settings_from_json(factory);
    const std::string bundle = find_champion_bundle(book, data_folder, program_folder);
    if (bundle.empty()) return book_settings_from_champion(book_kind_name(book), program_folder);
    // Without a data folder there is nowhere to pin, so the champion is read where it lies.
    if (factory.empty()) return book_settings_from_json(bundle);
    // Pinned through the atomic writer, so a crash never leaves a torn copy
    // that later restores would trust.
    const Result<std::string> text = read_whole_file(bundle, kMaxSettingsFileBytes);
    // A failure here needs no handling: the write below then fails too and the champion itself is
    // used.
    std::error_code ignored;
    std::filesystem::create_directories(data_folder + "factory", ignored);
    const bool pinned = text.ok() && write_file_atomic(factory, text.value()).ok();
    if (pinned && read_champion_version(factory) >= 0) return book_settings_from_json(factory);
    return book_settings_from_json(bundle);
}

bool book_holds_default_telltales(const SettingsRecord& book, BookKind kind) {
    // Written as a negated "less than" so that NaN counts as tuned. A scale of 0.65 still passes
    // as the default, 0.5 does not.
    if (!(std::fabs(book.strategy_stop_scale - 0.6) < 0.051)) return false;
    switch (kind) {
        case BookKind::swing_long:
            return std::fabs(book.min_score - 60) < 0.2 && book.enable_turtle;
        case BookKind::swing_short:
            return std::fabs(book.min_score - 60) < 0.2;
        default:
            return std::fabs(book.day_rvol_min - 1.5) < 0.051;
    }
}

}  // namespace kestrune
