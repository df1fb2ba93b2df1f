/*
 * Finds, reads and completes the desk's configuration. Two functions build ordered path lists, one
 * for settings files and one for a book's champion files, and the loaders walk them until a
 * candidate reads, falling back to the compiled defaults. load_desk_config then finishes what it
 * found: books the file did not configure come from champion files, the environment token goes
 * over the stored one, and the desk-wide fields are copied into the books last. The overloads that
 * take no folders look up the current ones and forward to the overloads that do.
 */
#include "foundation/settings/settings_files.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/settings/settings_json.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {
namespace {

constexpr const char* kTokenVariable = "TRADIER_ACCESS_TOKEN";

// The override is read by swapping in an empty one and putting the old one back. Between the two
// calls the thread runs without its override, so nothing that looks up the data folder, returns
// early or throws belongs there.
bool thread_has_data_folder_override() {
    std::string saved = swap_data_folder_override("");
    const bool has_override = !saved.empty();
    restore_data_folder_override(std::move(saved));
    return has_override;
}

// A champion file of a name that is no book is read as swing_long, as book
// profiles treat any value outside the four.
BookKind book_kind_from_name(const std::string& name) { return parse_book_kind(name).value_or(BookKind::swing_long); }

// Any entry of that name, a dangling link included, so that everything in
// a candidate's place that cannot be read is logged.
bool file_exists(const std::string& path) {
    // With the error_code form a failed lookup does not throw.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The order matters: the desk's token is settled before the loop, because the loop copies from
// config.desk, and the books must be filled before anything is copied into them.
void finish_loaded_config(DeskConfig& config, const std::string& program_folder) {
    if (!config.books_configured) {
        for (const BookKind kind : kAllBooks) {
            config.book(kind) = book_settings_from_champion(book_kind_name(kind), program_folder);
        }
        // From here on the books count as configured, so finishing the same config again would not
        // replace them with champion settings.
        config.books_configured = true;
    }
    apply_env_tradier_token(config.desk.tradier_token);
    for (const BookKind kind : kAllBooks) {
        apply_env_tradier_token(config.book(kind).tradier_token);
        copy_desk_wide_fields(config.book(kind), config.desk);
    }
}

}  // namespace

SettingsPlaces current_settings_places() {
    // data_file_path creates the folder (and, for the default one, gathers
    // the files older installations kept beside the program).
    return SettingsPlaces{data_file_path(""), exe_directory()};
}

// Paths are joined by plain concatenation, so each folder must end in '/'. With program and parent
// folder known the list has nine entries; without a parent it has seven, and with an empty program
// folder three.
std::vector<std::string> settings_file_candidates(const SettingsPlaces& places) {
    std::vector<std::string> candidates{places.data_folder + "settings.json"};
    const std::string& program = places.program_folder;
    if (!program.empty()) {
        for (const char* name : {"settings.json", "default.json", "bin/settings.json", "bin/default.json"}) {
            candidates.push_back(program + name);
        }
        const std::string parent = parent_directory(program);
        if (!parent.empty()) {
            candidates.push_back(parent + "settings.json");
            candidates.push_back(parent + "default.json");
        }
    }
    candidates.push_back("settings.json");
    candidates.push_back("default.json");
    return candidates;
}

std::vector<std::string> settings_file_candidates() { return settings_file_candidates(current_settings_places()); }

// For "swing_long" and "/app/" the list starts with /app/bin/books/swing_long.json, then
// /app/bin/deliverable/champion_swing_long.json. An empty program folder gives an empty list,
// which sends book_settings_from_champion straight to the defaults.
std::vector<std::string> champion_candidates(const std::string& book_name, const std::string& program_folder) {
    const std::string file = book_name + ".json";
    const std::string champion = "champion_" + book_name + ".json";
    std::vector<std::string> candidates;
    if (!program_folder.empty()) {
        candidates.push_back(program_folder + "bin/books/" + file);
        candidates.push_back(program_folder + "bin/deliverable/" + champion);
        candidates.push_back(program_folder + "books/" + file);
        const std::string parent = parent_directory(program_folder);
        if (!parent.empty()) {
            candidates.push_back(parent + "config/books/" + file);
            candidates.push_back(parent + "config/deliverable/" + champion);
        }
    }
    // Never the current directory: whatever folder the program starts in
    // must not change a book's parameters.
    return candidates;
}

std::vector<std::string> champion_candidates(const std::string& book_name) {
    return champion_candidates(book_name, exe_directory());
}

void apply_env_tradier_token(std::string& token) {
    if (thread_has_data_folder_override()) return;
    const char* value = std::getenv(kTokenVariable);
    // A variable that is set but empty counts as unset, so it cannot wipe a stored token.
    if (value != nullptr && value[0] != '\0') token = value;
}

// Reading starts from the defaults, so an absent member keeps its default value. The environment
// token is applied after the file's members and therefore wins over them.
SettingsResult parse_settings_json(const nlohmann::json& value) {
    SettingsRecord record = make_default_settings();
    const Status status = settings_from_json(value, record);
    if (!status.ok()) return SettingsResult::failure(status.message());
    apply_env_tradier_token(record.tradier_token);
    return SettingsResult::success(std::move(record));
}

SettingsResult read_settings_file(const std::string& path) {
    const Result<nlohmann::json> value = read_settings_json_value(path);
    if (!value.ok()) return SettingsResult::failure(value.error());
    return parse_settings_json(value.value());
}

SettingsRecord book_settings_from_champion(const std::string& book_name, const std::string& program_folder) {
    const BookKind kind = book_kind_from_name(book_name);
    for (const std::string& path : champion_candidates(book_name, program_folder)) {
        const SettingsResult champion = read_settings_file(path);
        // A candidate that is missing or does not parse is passed over without a log line. The
        // given name picks the paths, while the kind picks the normalisation.
        if (champion.ok()) return settings_for_book(champion.value(), kind);
    }
    return settings_for_book(make_default_settings(), kind);
}

SettingsRecord book_settings_from_champion(const std::string& book_name) {
    return book_settings_from_champion(book_name, exe_directory());
}

DeskConfig load_desk_config(const SettingsPlaces& places) {
    for (const std::string& path : settings_file_candidates(places)) {
        // Missing candidates are skipped silently; one that exists but fails to read is logged
        // below, and the search goes on.
        if (!file_exists(path)) continue;
        Result<DeskConfig> loaded = read_desk_config_file(path);
        if (!loaded.ok()) {
            log_error("CONFIG", "Skipped unreadable " + path + ": " + loaded.error());
            continue;
        }
        DeskConfig config = std::move(loaded.value());
        finish_loaded_config(config, places.program_folder);
        log_info("CONFIG", "Settings loaded from " + path);
        return config;
    }
    // The defaults go through the same finishing step as a loaded file, so the environment token
    // and the desk-wide copy apply here too.
    DeskConfig config;
    finish_loaded_config(config, places.program_folder);
    log_info("CONFIG", "No settings file found; using the compiled defaults");
    return config;
}

DeskConfig load_desk_config() { return load_desk_config(current_settings_places()); }

}  // namespace kestrune
