/*
 * Reads and writes whole files and appends single lines through POSIX calls, returning failures as
 * text in a Status or Result. write_file_atomic replaces a file by way of a temporary neighbour,
 * while append_line adds to a file in place and copes with a line that an earlier append left
 * unfinished. read_json_lines builds on read_whole_file and counts the lines that do not parse, so
 * one torn record does not cost the rest.
 */
#include "foundation/file_io.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "foundation/file_descriptor.h"
#include "foundation/json_fields.h"

namespace kestrune {
namespace {

std::string error_text(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::generic_category().message(error);
}

// Writes all bytes, going on after short writes and interrupts.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// "data/a.json" gives "data", "/a.json" gives "/" and a bare "a.json" gives the current folder.
std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; a failure here loses nothing already
// written, so it is not reported.
void sync_folder(const std::string& path) {
    FileDescriptor folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
}

// Looks at the last byte alone, with pread so the file offset stays put. When the size or the byte
// cannot be read the answer is true, and append_line then adds no extra newline.
bool ends_in_newline_or_empty(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size == 0) return true;
    char last = '\n';
    return ::pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
}

}  // namespace

Status write_file_atomic(const std::string& path, std::string_view content, unsigned mode) {
    const std::string temporary = path + ".tmp";
    // A leftover from an interrupted write may carry other permissions.
    if (::unlink(temporary.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) {
        // Unlinking a folder reports EISDIR on Linux but EPERM under POSIX, and EPERM has other
        // causes too, so lstat confirms it before a folder is named as the obstacle.
        struct stat info {};
        if (::lstat(temporary.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return Status::failure("Cannot create " + temporary + ": a folder of that name is in the way");
        }
    }
    // O_EXCL makes this open fail if the name exists again, so the content goes into a file
    // created here with the requested mode.
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!file.valid()) return Status::failure(error_text("Cannot create", temporary, errno));
    int error = 0;
    if (!write_all(file.get(), content)) {
        error = errno;
    } else if (::fsync(file.get()) != 0) {
        error = errno;
    } else if (!file.close()) {
        error = errno;
    }
    if (error != 0) {
        file.reset();
        ::unlink(temporary.c_str());
        return Status::failure(error_text("Cannot write", temporary, error));
    }
    // The flush and the close come before this step: renaming first could leave an empty or
    // partial file under the real name after a crash. The temporary file lies in the same folder,
    // so readers see either the old content or the new.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        return Status::failure(error_text("Cannot replace", path, error));
    }
    sync_folder(path);
    return Status::success();
}

Status append_line(const std::string& path, std::string_view line) {
    // An embedded newline would split one record into two.
    if (line.find('\n') != std::string_view::npos) return Status::failure("Refused a line with a newline for " + path);
    // Opened for reading too: the last byte is checked for a torn line.
    // Non-blocking and regular files only, as for reading.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!file.valid()) return Status::failure(error_text("Cannot open", path, errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Status::failure("Not a regular file: " + path);
    }
    std::string buffer;
    // Room for a newline on each side: the first may be needed to end a torn line, the second ends
    // this one. Both go into the same write.
    buffer.reserve(line.size() + 2);
    if (!ends_in_newline_or_empty(file.get())) buffer.push_back('\n');
    buffer.append(line);
    buffer.push_back('\n');
    for (;;) {
        ssize_t written = ::write(file.get(), buffer.data(), buffer.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Status::failure(error_text("Cannot append to", path, errno));
        // The rest is not sent in a second write, since another appender's line could land between
        // the halves. The fragment stays, and the next append_line starts with a newline to close
        // it off.
        if (static_cast<std::size_t>(written) != buffer.size()) {
            return Status::failure("Short append to " + path);
        }
        return Status::success();
    }
}

Status append_json_line(const std::string& path, const nlohmann::json& record) {
    return append_line(path, json_dump(record));
}

Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes) {
    // Non-blocking, so a FIFO (or a device) in the file's place cannot hold
    // the desk at the open; only a regular file is then read.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return Result<std::string>::failure(error_text("Cannot open", path, errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Result<std::string>::failure(error_text("Cannot read", path, errno));
    if (!S_ISREG(info.st_mode)) return Result<std::string>::failure("Not a regular file: " + path);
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

Result<JsonLines> read_json_lines(const std::string& path) {
    struct stat info {};
    // Only ENOENT counts as having no records; other stat errors fall through to read_whole_file,
    // which makes its own attempt and reports the failure.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return Result<JsonLines>::success({});
    auto text = read_whole_file(path);
    if (!text.ok()) return Result<JsonLines>::failure(text.error());
    JsonLines lines;
    std::string_view rest = text.value();
    while (!rest.empty()) {
        auto end = rest.find('\n');
        // Without a final newline, end is npos and this takes the whole remainder, so an
        // unfinished last line is still tried as JSON.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines are passed over without raising skipped.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        nlohmann::json record = json_parse(line);
        if (record.is_discarded()) {
            ++lines.skipped;
        } else {
            lines.records.push_back(std::move(record));
        }
    }
    return Result<JsonLines>::success(std::move(lines));
}

}  // namespace kestrune
