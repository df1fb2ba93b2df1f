/*
 * Unpacks a gzip-compressed tar held in memory into a folder and returns the relative paths of the
 * files written. Entries are handled in archive order: the name and type are checked first, then
 * parent folders are made, then the data is written while a running total is held against the size
 * bound. The first entry that breaks a rule ends the whole unpacking, and what was written before
 * it stays in the folder for the caller to deal with.
 */
#include "services/update_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "foundation/storage/file_descriptor.h"
#include "foundation/time/cancellation.h"

namespace kestrune {
namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Unpacked = Result<std::vector<std::string>>;

// The relative path a member name stands for: "." and empty parts dropped.
std::string normal_member_path(std::string_view name) {
    // "./bin//desk" becomes "bin/desk". A ".." part is kept as it is, so is_safe_member_name has
    // to pass before the result is used as a path.
    std::string path;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

// An archive's name for a message: printable ASCII only, and not too long.
std::string shown_member_name(std::string_view name) {
    std::string shown;
    // Bytes of 0x80 and above become '?' whether char is signed or not: one of the two comparisons
    // fails either way.
    for (const char c : name.substr(0, 120)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (name.size() > 120) shown += "...";
    return shown;
}

Unpacked refused(std::string_view reason) {
    std::string text = "The update archive ";
    text += reason;
    text += ". Nothing was replaced.";
    return Unpacked::failure(std::move(text));
}

Unpacked unsafe_member(std::string_view name) {
    std::string reason = "holds an unsafe entry: ";
    reason += shown_member_name(name);
    return refused(reason);
}

// Creates every folder of `relative` below `root` that is missing.
bool make_folders(const std::string& root, std::string_view relative) {
    // Only parts followed by a slash are made: "a/b/c" creates "a" and "a/b", and leaves "c" to
    // the caller.
    std::size_t at = 0;
    while ((at = relative.find('/', at)) != std::string_view::npos) {
        const std::string folder = root + std::string(relative.substr(0, at));
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
        // EEXIST may also mean a file or a symbolic link. lstat does not follow links, so a link
        // to a folder is refused and nothing is written through it.
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        // Steps past the slash just found; otherwise find would return the same one forever.
        ++at;
    }
    return true;
}

}  // namespace

bool is_safe_member_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        // Compares whole parts: "a/../b" is refused, "a..b" is not.
        if (rest.substr(0, slash) == "..") return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // Names such as "." or "./" leave no path once normalized and are refused as well.
    return !normal_member_path(name).empty();
}

Unpacked extract_update_archive(std::string_view archive_bytes, const std::string& folder,
                                const ArchiveBounds& bounds, const Cancellation* cancel) {
    // The deleter frees the reader on every return below.
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    if (!reader) return refused("could not be read");
    // Only this filter and this format are enabled, so other kinds of archive fail to open or to
    // read.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
        return refused("is not a gzip-compressed tar file");
    }
    const std::string root = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    std::vector<std::string> written;
    std::size_t entries = 0;
    std::uint64_t unpacked = 0;
    archive_entry* entry = nullptr;
    while (true) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        // Warnings from libarchive end the unpacking too, not just errors.
        if (next != ARCHIVE_OK) return refused("could not be read");
        // Checked once per entry, so a cancel during a large file takes effect at the next header.
        if (cancel != nullptr && cancel->cancelled()) return Unpacked::failure("Request cancelled", ErrorCode::cancelled);
        // Folders count as well: with a limit of 3, the fourth entry is refused whatever its type.
        if (++entries > bounds.max_entries) return refused("holds too many files");
        const char* raw_name = archive_entry_pathname(entry);
        const std::string_view name = raw_name == nullptr ? std::string_view() : std::string_view(raw_name);
        if (!is_safe_member_name(name)) return unsafe_member(name);
        const std::string relative = normal_member_path(name);
        const mode_t type = archive_entry_filetype(entry);
        // The hard link test stands apart from the type test because a hard link entry can report
        // itself as a regular file.
        if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR)) {
            return unsafe_member(name);
        }
        if (!make_folders(root, relative)) return refused("could not be unpacked");
        const std::string path = root + relative;
        if (type == AE_IFDIR) {
            struct stat info {};
            // A folder that is already there is fine, since an earlier member may have created it
            // as a parent, but it must be a real folder and not a link.
            if (::mkdir(path.c_str(), 0755) != 0 && (errno != EEXIST || ::lstat(path.c_str(), &info) != 0 ||
                                                    !S_ISDIR(info.st_mode))) {
                return refused("could not be unpacked");
            }
            // Folders are not added to the returned list.
            continue;
        }
        // Refuses by the declared size before a file is created. The subtraction cannot wrap,
        // because unpacked is kept at or below max_bytes after each file; a negative size turns
        // into a huge unsigned one and is refused.
        if (archive_entry_size_is_set(entry) != 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > bounds.max_bytes - unpacked) {
            return refused("unpacks to more than its size limit");
        }
        // Program files keep their execute bits; nothing is made writable by others.
        const mode_t mode = (archive_entry_perm(entry) & 0755) | 0600;
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // O_EXCL makes a second member of the same path fail with EEXIST, so a later entry cannot
        // overwrite an earlier one.
        if (!file.valid()) return errno == EEXIST ? unsafe_member(name) : refused("could not be unpacked");
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            // Sparse members carry offsets; the bytes up to each count too.
            const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
            // With a limit of 100 and 60 already unpacked, 40 remain: a block of 20 bytes at
            // offset 30 ends at 50 and is refused before it is written.
            if (offset < 0 || end > bounds.max_bytes - unpacked) return refused("unpacks to more than its size limit");
            // Writes at the block's own offset, so gaps in a sparse member stay holes that read as
            // zeros. A short write counts as a failure.
            if (::pwrite(file.get(), block, size, offset) != static_cast<ssize_t>(size)) {
                return refused("could not be unpacked");
            }
        }
        // The loop also ends on warnings and errors; only the end of the data means the member is
        // complete.
        if (read != ARCHIVE_EOF) return refused("could not be read");
        struct stat info {};
        if (::fstat(file.get(), &info) != 0) return refused("could not be unpacked");
        // Adds the file's length, holes included, rather than the sum of the blocks.
        unpacked += static_cast<std::uint64_t>(info.st_size);
        if (unpacked > bounds.max_bytes) return refused("unpacks to more than its size limit");
        // Closed explicitly because a write error may surface only here; the path is listed only
        // after that succeeded.
        if (!file.close()) return refused("could not be unpacked");
        written.push_back(relative);
    }
    return Unpacked::success(std::move(written));
}

}  // namespace kestrune
