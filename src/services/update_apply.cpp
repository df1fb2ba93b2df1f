#include "services/update_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/log.h"
#include "foundation/storage/file_descriptor.h"

namespace kestrune {
namespace {

constexpr const char* kNewSuffix = ".new";
constexpr const char* kOldSuffix = ".old";

Status apply_failure(const std::string& relative, int error) {
    std::string text = "The update could not be applied (";
    text += ansi_to_utf8(relative);
    text += ": ";
    text += std::strerror(error);
    text += "). The installed version was kept.";
    return Status::failure(std::move(text));
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies a regular file to a new path with its permission bits, flushed to
// disk; the target must not exist yet. 0 or the errno.
int copy_file(const std::string& from, const std::string& to) {
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!source.valid() || ::fstat(source.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    FileDescriptor target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777));
    if (!target.valid()) return errno;
    std::array<char, 1 << 16> buffer{};
    while (true) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        if (!write_all(target.get(), buffer.data(), static_cast<std::size_t>(got))) return errno == 0 ? EIO : errno;
    }
    if (::fchmod(target.get(), info.st_mode & 0777) != 0 || ::fsync(target.get()) != 0) return errno;
    return target.close() ? 0 : EIO;
}

// "<target>.old" as a second name of the current file: the target itself is
// never missing, not even for a moment. A copy where links are not allowed.
int keep_old_copy(const std::string& target) {
    const std::string old = target + kOldSuffix;
    if (::unlink(old.c_str()) != 0 && errno != ENOENT) return errno;
    if (::link(target.c_str(), old.c_str()) == 0) return 0;
    return copy_file(target, old);
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void remove_new_copies(const StagedUpdate& staged) {
    for (const std::string& file : staged.files) ::unlink((staged.install_folder + file + kNewSuffix).c_str());
}

// Puts back the first `count` files in the order they were renamed in.
void roll_back_files(const StagedUpdate& staged, std::size_t count) {
    for (std::size_t i = 0; i < count && i < staged.files.size(); ++i) {
        const std::string target = staged.install_folder + staged.files[i];
        const std::string old = target + kOldSuffix;
        if (exists(old)) {
            ::rename(old.c_str(), target.c_str());
        } else if (!exists(target + kNewSuffix)) {
            // Renamed in, and there was nothing before it: the file is new.
            ::unlink(target.c_str());
        }
    }
    remove_new_copies(staged);
}

}  // namespace

bool is_staging_name(const std::string& relative) {
    return relative.ends_with(kNewSuffix) || relative.ends_with(kOldSuffix);
}

Status exec_program(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    std::string text = "Could not start ";
    text += ansi_to_utf8(program);
    text += ": ";
    text += std::strerror(errno);
    return Status::failure(std::move(text));
}

Status apply_staged_update(const StagedUpdate& staged) {
    // Everything is copied beside its target before the first rename, so a
    // full disk or a read-only file stops the update while the old
    // installation is untouched.
    for (const std::string& file : staged.files) {
        const std::string target = staged.install_folder + file;
        std::error_code made;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path(), made);
        const std::string beside = target + kNewSuffix;
        ::unlink(beside.c_str());
        const int copied = made ? made.value() : copy_file(staged.release_root + file, beside);
        if (copied != 0) {
            remove_new_copies(staged);
            return apply_failure(file, copied);
        }
    }
    for (std::size_t i = 0; i < staged.files.size(); ++i) {
        const std::string& file = staged.files[i];
        const std::string target = staged.install_folder + file;
        // A file that is new in this release leaves no ".old" behind; a stale
        // one from an earlier update must not be mistaken for its original.
        ::unlink((target + kOldSuffix).c_str());
        int failed = exists(target) ? keep_old_copy(target) : 0;
        if (failed == 0 && ::rename((target + kNewSuffix).c_str(), target.c_str()) != 0) failed = errno;
        if (failed != 0) {
            roll_back_files(staged, i + 1);
            return apply_failure(file, failed);
        }
    }
    return Status::success();
}

void roll_back_staged_update(const StagedUpdate& staged) { roll_back_files(staged, staged.files.size()); }

Status finish_update(const StagedUpdate& staged, const ProgramLauncher& launcher) {
    const Status applied = apply_staged_update(staged);
    remove_folder_tree(staged.stage_folder);
    if (!applied.ok()) log_error("UPDATE", applied.message());
    const std::string program = staged.install_folder + staged.program_name;
    const Status started = launcher(program, {program});
    if (started.ok() || !applied.ok()) return started;
    log_error("UPDATE", started.message());
    roll_back_staged_update(staged);
    return launcher(program, {program});
}

}  // namespace kestrune
