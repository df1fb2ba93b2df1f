/*
 * Finds the user's cache folder, creates a private stage folder below it, and answers questions
 * about the paths of a release. The path functions work on names alone and touch no disk: one
 * tells which files belong to the user and must not be replaced, another where in the archive the
 * program sits. The stage is made once per update under a fresh name, and whoever holds it removes
 * it with remove_folder_tree.
 */
#include "services/update_stage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kestrune {
namespace {

// The lambda takes an unsigned char because tolower is undefined for the negative values a plain
// char can hold.
std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Entries must be lower case, as they are compared with a lowered name. The array size has to
// match the list: a size too large would leave empty entries.
constexpr std::array<std::string_view, 19> kKeptFileNames = {
    "settings.json",        "imgui.ini",          "kestrune_state.db",       "eula.accepted",
    "paper_book.json",      "paper_blotter.jsonl", "paper_ledger.json",      "cash_settle.json",
    "day_trades.jsonl",     "scout_universe.json", "etb.json",               "iv_rank.json",
    "decision_debug.jsonl", "ghost_audit.jsonl",   "blocked_ghosts_open.json", "blocked_ghost_stats.json",
    "blocked_ghosts.csv",   "backtest_bars.db",    "update.log"};

}  // namespace

// Only absolute paths count, so a relative or empty XDG_CACHE_HOME falls through to HOME.
// "/home/u" gives "/home/u/.cache/". With neither usable the result is empty, which
// make_private_stage_folder refuses.
std::string user_cache_folder_for(const char* xdg_cache_home, const char* home) {
    if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/') {
        std::string folder = xdg_cache_home;
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    if (home != nullptr && home[0] == '/') {
        std::string folder = home;
        if (folder.back() != '/') folder += '/';
        folder += ".cache/";
        return folder;
    }
    return {};
}

std::string user_cache_folder() { return user_cache_folder_for(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME")); }

Result<std::string> make_private_stage_folder(const std::string& cache_folder) {
    using Made = Result<std::string>;
    if (cache_folder.empty()) return Made::failure("Could not find a temp folder.");
    // Errors from creating the folders are not examined, since they may exist already; the lstat
    // test below decides whether the result is usable.
    std::error_code ignored;
    std::filesystem::create_directories(cache_folder, ignored);
    std::string parent = cache_folder;
    if (parent.back() != '/') parent += '/';
    // No slash is added yet: with a trailing slash, lstat would follow a symbolic link instead of
    // reporting it.
    parent += "KestruneVaxel";
    ::mkdir(parent.c_str(), 0700);
    struct stat info {};
    // Someone else's folder, or a link planted in its place, would let them
    // swap the files between the checks and the apply.
    if (::lstat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 0077) != 0) {
        return Made::failure("Could not find a temp folder.");
    }
    std::string stage = parent;
    stage += "/update-XXXXXX";
    // mkdtemp overwrites the six X characters in the string and creates the folder with mode 0700.
    // They must be the last characters of the template, so the closing slash is added afterwards.
    if (::mkdtemp(stage.data()) == nullptr) return Made::failure("Could not find a temp folder.");
    stage += '/';
    return Made::success(std::move(stage));
}

void remove_folder_tree(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool is_kept_user_file(std::string_view relative_path) {
    const std::string path = lower_ascii(relative_path);
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // Every folder of the path, each between slashes.
    std::string folders = "/";
    // "Data/Logos/a.png" gives "/data/logos/", which contains "/logos/", while "mylogos/a.png"
    // gives "/mylogos/", which does not. A file merely named "logos" is not matched, since the
    // file name is left out.
    if (slash != std::string::npos) {
        folders += path.substr(0, slash);
        folders += '/';
    }
    if (folders.find("/logos/") != std::string::npos) return true;
    if (std::find(kKeptFileNames.begin(), kKeptFileNames.end(), name) != kKeptFileNames.end()) return true;
    return ends_with(name, ".db") || ends_with(name, ".db-journal") || ends_with(name, ".jsonl");
}

std::optional<std::string> find_release_root(const std::vector<std::string>& files,
                                             std::string_view program_name) {
    // An empty root means the program lies at the top of the archive, and this is preferred
    // wherever it stands in the list. Otherwise the first match in list order decides:
    // "app/bin/desk" gives "app/bin/". No match gives nullopt, which is distinct from the empty
    // root.
    if (std::find(files.begin(), files.end(), program_name) != files.end()) return std::string();
    for (const std::string& file : files) {
        const std::size_t slash = file.rfind('/');
        if (slash != std::string::npos && std::string_view(file).substr(slash + 1) == program_name) {
            return file.substr(0, slash + 1);
        }
    }
    return std::nullopt;
}

std::string ansi_to_utf8(std::string_view text) { return std::string(text); }

// Creating or renaming entries in a folder needs both write and search permission on it, hence the
// two flags.
bool install_folder_writable(const std::string& install_folder) {
    return !install_folder.empty() && ::access(install_folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace kestrune
