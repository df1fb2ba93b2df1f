#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

// Where a downloaded release waits between its checks and the apply that
// runs after the desk has shut down.
namespace kestrune {

// A release unpacked, checked and ready to be copied over the installation.
struct StagedUpdate {
    std::string stage_folder;    // private (0700), removed once applied or dropped
    std::string release_root;    // the folder of the new program inside it, with '/'
    std::string install_folder;  // the installation, with '/'
    std::string program_name;    // the program's file name in both folders
    std::vector<std::string> files;  // relative to both folders; user data files left out
};

// The user's cache folder for these environment values (either may be
// null): $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache;
// "" when neither is set. Pure: creates nothing.
std::string user_cache_folder_for(const char* xdg_cache_home, const char* home);
std::string user_cache_folder();

// A new folder of a name no one else can take ("update-" and six random
// characters, mkdtemp) under <cache>/KestruneVaxel/, mode 0700; the
// KestruneVaxel folder is created 0700 when missing and must be a real
// folder of this user.
Result<std::string> make_private_stage_folder(const std::string& cache_folder);

// Removes a folder and everything in it; links are removed, never followed.
void remove_folder_tree(const std::string& folder);

// Whether an installation's file holds the user's data rather than the
// program's, so that an update never overwrites it: settings, the paper
// book, journals and databases, logos, the agreement and the window layout.
bool is_kept_user_file(std::string_view relative_path);

// The folder of the release's program among the unpacked files, as a
// prefix of their names: "" when the program is at the top, else the folder
// of the first one found (in the order given), with '/'; nothing when no
// file is the program.
std::optional<std::string> find_release_root(const std::vector<std::string>& files, std::string_view program_name);

// A path of the system's code page as UTF-8 for the texts the panel shows.
// Linux names are bytes in the locale's encoding, which is UTF-8 on every
// system the desk supports: the text comes back as it stands (a name that
// is not valid UTF-8 too, as the conversion it stands for keeps what it
// cannot convert).
std::string ansi_to_utf8(std::string_view text);

// Whether the installation folder can take the new files; where it cannot
// (an install owned by the system), updates come from the package manager.
bool install_folder_writable(const std::string& install_folder);

}  // namespace kestrune
