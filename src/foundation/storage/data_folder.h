#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/result.h"

namespace kestrune {

// The one folder in which every file of the desk is read and written:
// $XDG_DATA_HOME/KestruneVaxel/, else ~/.local/share/KestruneVaxel/, else
// "./". Every folder text here ends in '/'.

// Files that older installations kept beside the program, moved into the
// data folder on its first use in a process.
inline constexpr std::array<std::string_view, 10> kMigratedDataFiles = {
    "settings.json",       "imgui.ini",        "kestrune_state.db", "eula.accepted",     "paper_blotter.jsonl",
    "day_trades.jsonl",    "paper_book.json",  "paper_ledger.json", "server.json",       "default.json"};

// The program's folder with its trailing '/', or "" when it cannot be found.
// Read once per process.
std::string exe_directory();

// The parent of a folder with its trailing separator, or "".
std::string parent_directory(std::string_view path);

// The program's folder followed by the name (just the name when the folder
// is unknown).
std::string path_beside_exe(std::string_view name);

// Where the default data folder lies for these environment values (either
// may be null). Pure: creates nothing.
std::string default_data_folder_for(const char* xdg_data_home, const char* home);

// The default data folder, created on every call; the first call of the
// process also moves the known files from the program folder into it.
std::string data_folder();

// Whether the folder exists as a folder the desk can write in, and if not,
// why: creation failures are otherwise silent, and every later file
// operation would fail on its own.
Status check_data_folder(const std::string& folder);

// The folder the calling thread resolves its files in: its override when
// set, else the default data folder. Creates and moves nothing.
std::string data_folder_tag();

// The full path of a data file in the calling thread's folder (created
// first). Names may hold subfolders; '\' in a name is read as '/'.
std::string data_file_path(std::string_view name);

std::string settings_json_path();

// Installs the folder as the calling thread's override and returns the
// previous one; "" removes the override. A folder without a trailing '/'
// gets one, so a name can never run into the folder's own name.
std::string swap_data_folder_override(std::string folder);
void restore_data_folder_override(std::string saved);

// Sets the calling thread's override for the life of the object.
class ScopedDataFolder {
public:
    explicit ScopedDataFolder(std::string folder) : saved_(swap_data_folder_override(std::move(folder))) {}
    ~ScopedDataFolder() { restore_data_folder_override(std::move(saved_)); }
    ScopedDataFolder(const ScopedDataFolder&) = delete;
    ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

private:
    std::string saved_;
};

// Moves source/name to target/name when the target has no entry of that
// name and the source has one. Failures are ignored: nothing is copied,
// overwritten or logged.
void migrate_data_file(const std::string& source_folder, const std::string& target_folder, std::string_view name);

// migrate_data_file for every name of kMigratedDataFiles, in order.
void migrate_known_data_files(const std::string& source_folder, const std::string& target_folder);

// The whole content of a regular file, or "" when it cannot be read.
std::string read_file_text(const std::string& path);

}  // namespace kestrune
