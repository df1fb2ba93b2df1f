/*
 * Decides where the desk's files live and builds their paths. A thread's override wins; otherwise
 * the folder comes from the environment, and its first use in the process brings known files over
 * from the program's folder. Path building creates the folder as a side effect but reports no
 * failure, which is why a separate check exists. Folder texts are joined to names by plain
 * concatenation, so they must keep their trailing slash.
 */
#include "foundation/storage/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

constexpr std::string_view kAppFolderName = "KestruneVaxel/";

// One per thread, so an override set on one thread does not change where another thread's files
// go, and a new thread starts without one.
thread_local std::string data_folder_override;

std::string with_trailing_slash(std::string folder) {
    // An empty text stays empty, since "/" would name the root folder and an empty override means
    // none.
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

// Names written on Windows used '\' between folders.
std::string portable_name(std::string_view name) {
    std::string portable(name);
    for (char& c : portable) {
        if (c == '\\') c = '/';
    }
    return portable;
}

bool entry_exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// A folder the desk creates holds account state and journals: only the
// user may list or read it. Folders that already exist keep their rights.
void create_folder(const std::string& folder) {
    std::error_code ignored;
    // The call returns true only when it made a folder, so an existing one never reaches the
    // permission change.
    if (std::filesystem::create_directories(folder, ignored)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ignored);
    }
}

std::string read_exe_directory() {
    std::string buffer(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // be a truncated path and is treated as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(length));
    auto slash = buffer.rfind('/');
    if (slash == std::string::npos) return {};
    // Keeps the slash: "/opt/desk/app" becomes "/opt/desk/".
    buffer.resize(slash + 1);
    return buffer;
}

std::string default_data_folder() {
    return default_data_folder_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace

std::string exe_directory() {
    static const std::string directory = read_exe_directory();
    return directory;
}

std::string parent_directory(std::string_view path) {
    // Trailing separators are dropped before the search, so "/a/b/" and "/a/b" both give "/a/". A
    // text with no separator left, such as "a/" or "//", gives an empty result.
    if (path.size() < 2) return {};
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    auto separator = path.find_last_of("/\\");
    if (separator == std::string_view::npos) return {};
    return std::string(path.substr(0, separator + 1));
}

std::string path_beside_exe(std::string_view name) { return exe_directory() + portable_name(name); }

std::string default_data_folder_for(const char* xdg_data_home, const char* home) {
    // Relative values are invalid for XDG and would follow the current
    // directory around, so they are passed over.
    if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
        return with_trailing_slash(xdg_data_home) + std::string(kAppFolderName);
    }
    if (home != nullptr && home[0] == '/') {
        return with_trailing_slash(home) + ".local/share/" + std::string(kAppFolderName);
    }
    return "./";
}

std::string data_folder() {
    std::string folder = default_data_folder();
    // The folder must exist before the migration below, because a rename into a missing folder
    // fails.
    create_folder(folder);
    static std::once_flag migrated;
    // Later calls skip the move even if the environment then names another folder; threads
    // arriving during the first move wait until it is done.
    std::call_once(migrated, [&folder] { migrate_known_data_files(exe_directory(), folder); });
    return folder;
}

Status check_data_folder(const std::string& folder) {
    struct stat info {};
    // stat follows links, so a link to a folder is accepted here.
    if (::stat(folder.c_str(), &info) != 0) {
        return Status::failure("Cannot create the data folder " + folder + ": " +
                               std::generic_category().message(errno));
    }
    if (!S_ISDIR(info.st_mode)) return Status::failure("The data folder " + folder + " is not a folder");
    // Creating an entry in a folder needs the search right as well as the write right.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return Status::failure("Cannot write in the data folder " + folder + ": " +
                               std::generic_category().message(errno));
    }
    return Status::success();
}

std::string data_folder_tag() {
    return data_folder_override.empty() ? default_data_folder() : data_folder_override;
}

std::string data_file_path(std::string_view name) {
    std::string folder;
    if (data_folder_override.empty()) {
        folder = data_folder();
    } else {
        // An override folder is created like the default one, but nothing is migrated into it.
        folder = data_folder_override;
        create_folder(folder);
    }
    return folder + portable_name(name);
}

std::string settings_json_path() { return data_file_path("settings.json"); }

std::string swap_data_folder_override(std::string folder) {
    // The old value is taken out before the new one is stored. Handing it back lets overrides
    // nest, each scope restoring the one around it.
    std::string previous = std::move(data_folder_override);
    data_folder_override = with_trailing_slash(std::move(folder));
    return previous;
}

void restore_data_folder_override(std::string saved) { data_folder_override = with_trailing_slash(std::move(saved)); }

void migrate_data_file(const std::string& source_folder, const std::string& target_folder, std::string_view name) {
    if (source_folder.empty() || target_folder.empty() || source_folder == target_folder) return;
    std::string target = target_folder + portable_name(name);
    // rename would replace an existing target, so this test is what protects a file already in the
    // data folder. Even a dangling link counts as an entry.
    if (entry_exists(target)) return;
    std::string source = source_folder + portable_name(name);
    if (!entry_exists(source)) return;
    std::error_code error;
    std::filesystem::rename(source, target, error);
    // Leaves here both on success and on every error except a move between file systems.
    if (error != std::errc::cross_device_link) return;
    // The program folder and the data folder may lie on different file
    // systems; a move there is a copy under a temporary name, a rename and
    // the removal of the source.
    std::string staged = target + ".tmp";
    // A leftover temporary file from an interrupted copy is overwritten. The target name appears
    // only after the copy is complete.
    if (!std::filesystem::copy_file(source, staged, std::filesystem::copy_options::overwrite_existing, error)) {
        std::filesystem::remove(staged, error);
        return;
    }
    std::filesystem::rename(staged, target, error);
    if (error) {
        std::filesystem::remove(staged, error);
        return;
    }
    // Removed last, so a failure in any earlier step still leaves the source. If the removal
    // itself fails, both files remain and the next run stops at the target check.
    std::filesystem::remove(source, error);
}

void migrate_known_data_files(const std::string& source_folder, const std::string& target_folder) {
    for (std::string_view name : kMigratedDataFiles) migrate_data_file(source_folder, target_folder, name);
}

std::string read_file_text(const std::string& path) {
    // An empty file and an unreadable one look the same to the caller.
    auto content = read_whole_file(path);
    return content.ok() ? std::move(content).value() : std::string{};
}

}  // namespace kestrune
