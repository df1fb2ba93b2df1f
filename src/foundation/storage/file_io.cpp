/*
 * Reads and writes the desk's files through POSIX calls. Whole files are replaced by way of a
 * staging file and a rename, while logs grow by single appends that tolerate a torn last line.
 * Readers share one opening step that accepts regular files only, and the JSON readers build on
 * the plain text and line readers. Staging names follow one pattern, used both to create them and
 * to find leftovers for removal.
 */
#include "foundation/storage/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <random>
#include <system_error>

#include "foundation/log.h"
#include "foundation/storage/file_descriptor.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

// These three values define the names that the writer creates and the cleanup recognises, such as
// "book.json.tmp-aB3xY9". Changing one stops the cleanup from finding leftovers with the former
// pattern.
constexpr std::string_view kStagingMark = ".tmp-";
constexpr std::size_t kStagingSuffixLength = 6;
constexpr std::string_view kStagingLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The error number is passed in because later calls, such as a cleanup, may change errno before
// the text is built.
std::string error_text(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::generic_category().message(error);
}

// What open(2) with O_NOFOLLOW says about a link, in the desk's words.
std::string open_error_text(const std::string& path, int error) {
    if (error == ELOOP) return "Refused a link in place of " + path;
    return error_text("Cannot open", path, error);
}

// Writes all bytes, going on after short writes and interrupts.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        // If 4 of 10 bytes were taken, the next round offers the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string folder_of(const std::string& path) {
    // "a.json" gives ".", "/a.json" gives "/" and "/d/a.json" gives "/d".
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; a failure here loses nothing already
// written, so it is not reported.
void sync_folder(const std::string& path) {
    // Syncing a file does not cover its name, which is an entry in the folder, so the folder is
    // synced through a descriptor of its own.
    FileDescriptor folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
}

bool ends_in_newline_or_empty(int fd) {
    struct stat info {};
    // A failed check counts as a clean end, so the caller then adds no extra newline.
    if (::fstat(fd, &info) != 0 || info.st_size == 0) return true;
    char last = '\n';
    // In a file of 10 bytes this reads the byte at offset 9. pread leaves the file position alone.
    return ::pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
}

// Six random letters or digits; each thread draws from its own generator.
std::string staging_suffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both bounds are inclusive, so 62 letters give indexes 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, kStagingLetters.size() - 1);
    std::string suffix(kStagingSuffixLength, 'x');
    for (char& letter : suffix) letter = kStagingLetters[pick(generator)];
    return suffix;
}

// A new staging file beside the path, created exclusively under a name no
// other writer holds.
Result<FileDescriptor> create_staging_file(const std::string& path, unsigned mode, std::string& name) {
    constexpr int kAttempts = 64;
    // Starting with EEXIST lets the loop begin. Only a name collision draws another suffix; any
    // other error, such as a missing folder, ends the loop at once. The name parameter keeps the
    // last name tried, which is the created file on success.
    int error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
        name = path + std::string(kStagingMark) + staging_suffix();
        FileDescriptor file(
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
        if (file.valid()) return Result<FileDescriptor>::success(std::move(file));
        error = errno;
    }
    return Result<FileDescriptor>::failure(error_text("Cannot create", name, error));
}

// A file its owner took the write permission from is left alone, also by a
// process (root) that the permission would not stop.
Status check_owner_may_write(const struct stat& info, const std::string& path) {
    // Replacing by rename needs rights on the folder, not on the file, so without this test a file
    // of mode 0444 would be replaced.
    if ((info.st_mode & S_IWUSR) == 0) return Status::failure("Not writable (mode without owner write): " + path);
    return Status::success();
}

// Only a regular file (or nothing) may be replaced.
Status check_replaceable(const std::string& path) {
    struct stat info {};
    // The entry itself is examined, since a rename would replace a link and leave its target
    // untouched.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return Status::success();
        return Status::failure(error_text("Cannot check", path, errno));
    }
    if (S_ISLNK(info.st_mode)) return Status::failure("Refused a link in place of " + path);
    if (!S_ISREG(info.st_mode)) return Status::failure("Not a regular file: " + path);
    return check_owner_may_write(info, path);
}

// Opens a file for reading without blocking on a FIFO or a device, and
// makes sure it is a regular file.
Result<FileDescriptor> open_regular_for_reading(const std::string& path, LinkRule links) {
    // The non-blocking flag matters only for the open of a FIFO or device; it has no effect on
    // reads of a regular file.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkRule::refuse ? O_NOFOLLOW : 0);
    FileDescriptor file(::open(path.c_str(), flags));
    if (!file.valid()) {
        const int error = errno;
        // A missing file gets its own code so that callers can treat it as empty and not as a
        // failure.
        return Result<FileDescriptor>::failure(open_error_text(path, error),
                                               error == ENOENT ? ErrorCode::not_found : ErrorCode::failed);
    }
    struct stat info {};
    // Checks the opened descriptor and not the path, so the file tested is the one that will be
    // read.
    if (::fstat(file.get(), &info) != 0) return Result<FileDescriptor>::failure(error_text("Cannot read", path, errno));
    if (!S_ISREG(info.st_mode)) return Result<FileDescriptor>::failure("Not a regular file: " + path);
    return Result<FileDescriptor>::success(std::move(file));
}

bool has_staging_suffix(std::string_view name, std::string_view mark) {
    // Checked first so that the subtractions below cannot wrap around. In "a.json.tmp-Ab12Cd", 17
    // characters long, the suffix starts at 11 and the mark at 6.
    if (name.size() < mark.size() + kStagingSuffixLength) return false;
    const std::string_view suffix = name.substr(name.size() - kStagingSuffixLength);
    if (name.substr(name.size() - kStagingSuffixLength - mark.size(), mark.size()) != mark) return false;
    return suffix.find_first_not_of(kStagingLetters) == std::string_view::npos;
}

bool is_staging_name(std::string_view name) {
    if (has_staging_suffix(name, kStagingMark)) return true;
    // Covers plain names such as "settings.json.tmp", which the data folder migration uses for its
    // copies. A file called just ".tmp" does not count.
    if (name.size() > 4 && name.ends_with(".tmp")) return true;
    // Keys were once staged as "secret.key.XXXXXX".
    return name.size() == std::string_view("secret.key.").size() + kStagingSuffixLength &&
           has_staging_suffix(name, "secret.key.");
}

void add_parsed_line(std::string_view line, JsonLines& lines) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are neither records nor damage, so they do not raise the skipped count.
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    nlohmann::json record = json_parse(line);
    if (record.is_discarded()) {
        ++lines.skipped;
    } else {
        lines.records.push_back(std::move(record));
    }
}

}  // namespace

Status write_file_atomic(const std::string& path, std::string_view content, unsigned mode) {
    // Replaces the file so that a reader sees either the old content or the new, never a mixture.
    // The staging file lies in the same folder because a rename cannot cross file systems. The new
    // file takes its rights from the mode argument, not from the file it replaces.
    if (Status replaceable = check_replaceable(path); !replaceable.ok()) return replaceable;
    std::string staging;
    Result<FileDescriptor> created = create_staging_file(path, mode, staging);
    if (!created.ok()) return Status::failure(created.error());
    FileDescriptor file = std::move(created.value());
    int error = 0;
    if (!write_all(file.get(), content)) {
        error = errno;
    } else if (::fsync(file.get()) != 0) {
        error = errno;
    } else if (!file.close()) {
        error = errno;
    }
    if (error != 0) {
        // Closes the file if a write or sync failed. After a failed close the descriptor is
        // already given up, so this does nothing.
        file.reset();
        ::unlink(staging.c_str());
        return Status::failure(error_text("Cannot write", staging, error));
    }
    if (::rename(staging.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(staging.c_str());
        return Status::failure(error_text("Cannot replace", path, error));
    }
    sync_folder(path);
    return Status::success();
}

Status append_line(const std::string& path, std::string_view line, unsigned mode) {
    // Views the one line as a span of length 1, without copying it.
    return append_lines(path, std::span<const std::string_view>(&line, 1), mode);
}

Status append_lines(const std::string& path, std::span<const std::string_view> lines, unsigned mode) {
    std::size_t size = 0;
    for (const std::string_view line : lines) {
        // Every line is checked before the file is opened, so a refused batch neither creates the
        // file nor writes part of itself.
        if (line.find('\n') != std::string_view::npos) return Status::failure("Refused a line with a newline for " + path);
        size += line.size() + 1;
    }
    // Opened for reading too: the last byte is checked for a torn line.
    // Non-blocking, never through a link, and regular files only.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW,
                               static_cast<mode_t>(mode)));
    if (!file.valid()) return Status::failure(open_error_text(path, errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Status::failure("Not a regular file: " + path);
    }
    if (Status writable = check_owner_may_write(info, path); !writable.ok()) return writable;
    std::string buffer;
    // Each line was counted with its newline, and one byte more leaves room for the newline that
    // may come first. The lines "ab" and "c" need 5 bytes and reserve 6.
    buffer.reserve(size + 1);
    // If the last append was cut short, this newline ends its fragment, so only that record is
    // damaged and the first new one stays readable.
    if (!ends_in_newline_or_empty(file.get())) buffer.push_back('\n');
    for (const std::string_view line : lines) {
        buffer.append(line);
        buffer.push_back('\n');
    }
    for (;;) {
        // The batch goes out in one call because append mode places each write at the current end;
        // several calls could let another appender's lines in between. Only an interrupt that
        // wrote nothing is retried.
        ssize_t written = ::write(file.get(), buffer.data(), buffer.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Status::failure(error_text("Cannot append to", path, errno));
        // A torn piece stays: other appenders may have written after it, and
        // the next append starts on a line of its own.
        if (static_cast<std::size_t>(written) != buffer.size()) return Status::failure("Short append to " + path);
        return Status::success();
    }
}

Status append_json_line(const std::string& path, const nlohmann::json& record, unsigned mode) {
    // The newline check in append_lines applies here too, so a record must serialise to a single
    // line.
    return append_line(path, json_dump(record), mode);
}

Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes, LinkRule links) {
    Result<FileDescriptor> opened = open_regular_for_reading(path, links);
    if (!opened.ok()) return Result<std::string>::failure(opened.error(), opened.code());
    const FileDescriptor& file = opened.value();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Result<std::string>::failure(error_text("Cannot read", path, errno));
    // A limit of 0 means no limit. With a limit of 100, a file of exactly 100 bytes is read and
    // one of 101 is refused before any reading.
    if (max_bytes > 0 && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return Result<std::string>::failure("Too large to read (" + std::to_string(info.st_size) + " bytes): " + path);
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Result<std::string>::failure(error_text("Cannot read", path, errno));
        if (got == 0) break;
        content.append(chunk, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (max_bytes > 0 && content.size() > max_bytes) {
            return Result<std::string>::failure("Too large to read: " + path);
        }
    }
    return Result<std::string>::success(std::move(content));
}

Result<nlohmann::json> read_json_file(const std::string& path) {
    Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes, LinkRule::refuse);
    // Passes the code on, so a caller can tell a missing file from one that exists but cannot be
    // read.
    if (!text.ok()) return Result<nlohmann::json>::failure(text.error(), text.code());
    nlohmann::json document = json_parse(text.value());
    if (document.is_discarded()) return Result<nlohmann::json>::failure("Not readable as JSON: " + path);
    return Result<nlohmann::json>::success(std::move(document));
}

Result<std::size_t> for_each_line(const std::string& path, const std::function<void(std::string_view)>& on_line) {
    // Streams the file in chunks and collects each line across chunk borders, so memory use
    // follows the longest accepted line and not the file. The view handed to the callback is valid
    // only during that call, because the buffer is reused. A read error can come after some lines
    // were already delivered.
    Result<FileDescriptor> opened = open_regular_for_reading(path, LinkRule::refuse);
    if (!opened.ok()) return Result<std::size_t>::failure(opened.error(), opened.code());
    const FileDescriptor& file = opened.value();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Result<std::size_t>::failure(error_text("Cannot read", path, errno));
    if (static_cast<std::uint64_t>(info.st_size) > kMaxJsonLinesFileBytes) {
        return Result<std::size_t>::failure("Too large to read (" + std::to_string(info.st_size) + " bytes): " + path);
    }
    std::size_t too_long_lines = 0;
    std::string line;       // the line read so far
    bool too_long = false;  // the current line passed the cap and is being skipped
    // Closes the current line, either counting it as too long or delivering it, and resets both
    // variables for the next one.
    auto end_line = [&] {
        if (too_long) {
            ++too_long_lines;
        } else {
            on_line(line);
        }
        line.clear();
        too_long = false;
    };
    constexpr std::size_t kChunk = 65536;
    auto chunk = std::make_unique<char[]>(kChunk);
    for (;;) {
        ssize_t got = ::read(file.get(), chunk.get(), kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Result<std::size_t>::failure(error_text("Cannot read", path, errno));
        if (got == 0) break;
        std::string_view data(chunk.get(), static_cast<std::size_t>(got));
        while (!data.empty()) {
            const std::size_t end = data.find('\n');
            // Without a newline in the data, end is npos and the piece is all that remains; the
            // line then continues in the next chunk.
            const std::string_view piece = data.substr(0, end);
            if (!too_long) {
                // Tested before appending, so the buffer never grows past the cap. A line exactly
                // at the cap is kept; a longer one is dropped whole and its remaining pieces are
                // ignored up to the next newline.
                if (line.size() + piece.size() > kMaxJsonLineBytes) {
                    too_long = true;
                    line.clear();
                } else {
                    line.append(piece);
                }
            }
            if (end == std::string_view::npos) break;
            end_line();
            data.remove_prefix(end + 1);
        }
    }
    // Delivers a last line that has no newline. A file that ends in one leaves the buffer empty
    // here, so no extra empty line is reported.
    if (too_long || !line.empty()) end_line();
    return Result<std::size_t>::success(too_long_lines);
}

Result<JsonLines> read_json_lines(const std::string& path) {
    JsonLines lines;
    Result<std::size_t> read = for_each_line(path, [&lines](std::string_view line) { add_parsed_line(line, lines); });
    if (!read.ok()) {
        // A log that was never written reads as an empty one. Any other failure drops the records
        // gathered so far, so callers never get a partial list.
        if (read.code() == ErrorCode::not_found) return Result<JsonLines>::success({});
        return Result<JsonLines>::failure(read.error(), read.code());
    }
    // Adds the over-long lines to those that failed to parse: 3 unparsable and 1 too long make 4
    // skipped.
    lines.skipped += read.value();
    return Result<JsonLines>::success(std::move(lines));
}

bool over_json_lines_cap(const std::string& path) {
    struct stat info {};
    // Uses the same strict limit as for_each_line, so true means that reader would refuse the file
    // for its size. A missing file or a link gives false.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) > kMaxJsonLinesFileBytes;
}

void log_skipped_lines(const std::string& channel, const std::string& path, std::size_t skipped, FileWorth worth) {
    if (skipped == 0) return;
    const std::size_t slash = path.find_last_of('/');
    // The short name leads the message and the full path follows, as in "book.jsonl: skipped 2
    // damaged lines (/d/book.jsonl)".
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string text = name + ": skipped " + std::to_string(skipped) + " damaged line" + (skipped == 1 ? "" : "s") +
                       " (" + path + ")";
    if (worth == FileWorth::money) {
        log_error(channel, std::move(text));
    } else {
        log_info(channel, std::move(text));
    }
}

std::vector<std::string> remove_stale_staging_files(const std::string& folder) {
    std::vector<std::string> removed;
    // The handle closes the listing on every return. A folder that cannot be opened gives an empty
    // result, not an error.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return removed;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        // Only the name is judged, not the age, so this must run while no writer has a staging
        // file open in the folder.
        if (!is_staging_name(name)) continue;
        struct stat info {};
        const std::string path = prefix + name;
        // Links and folders are left alone even when their names fit the pattern.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Only names that were really removed are returned; a failed removal is passed over and
        // the scan goes on.
        if (::unlink(path.c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

}  // namespace kestrune
