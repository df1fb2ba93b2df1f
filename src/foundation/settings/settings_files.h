#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/desk_config.h"

namespace kestrune {

// Where settings are looked for: the data folder of the calling thread and
// the program's folder ("" when unknown). Both end in '/'.
struct SettingsPlaces {
    std::string data_folder;
    std::string program_folder;
};

// The calling thread's data folder (created) and the running program's folder.
SettingsPlaces current_settings_places();

// settings.json in the data folder, then settings.json and default.json
// beside the program, in its bin folder and in its parent folder, then in the
// current directory. Later ones are only read when earlier ones are missing
// or unreadable; default.json is never written.
std::vector<std::string> settings_file_candidates(const SettingsPlaces& places);
std::vector<std::string> settings_file_candidates();

// Where a book's champion configuration may lie, best first: beside the
// program and in its parent folder, never in the current directory.
std::vector<std::string> champion_candidates(const std::string& book_name, const std::string& program_folder);
std::vector<std::string> champion_candidates(const std::string& book_name);

// With no data-folder override on the calling thread, a non-empty
// TRADIER_ACCESS_TOKEN in the environment replaces the token. A desk with a
// folder of its own never takes the variable.
void apply_env_tradier_token(std::string& token);

// One settings object over the compiled defaults, with the environment token.
SettingsResult parse_settings_json(const nlohmann::json& value);

// The first JSON value of a settings file through parse_settings_json.
SettingsResult read_settings_file(const std::string& path);

// The book's champion configuration (first readable candidate), or the
// compiled defaults, normalised for the book.
SettingsRecord book_settings_from_champion(const std::string& book_name, const std::string& program_folder);
SettingsRecord book_settings_from_champion(const std::string& book_name);

// The first candidate that reads, with champion books when it has no
// "books", the environment token and the desk-wide fields copied into every
// book; compiled defaults when none reads. Never fails. Logs on "CONFIG"
// which file it used and why any existing candidate before it was passed over.
DeskConfig load_desk_config(const SettingsPlaces& places);
DeskConfig load_desk_config();

}  // namespace kestrune
