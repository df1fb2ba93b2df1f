/*
 * Claims a data folder by opening its lock file, checking that it is a regular file and taking an
 * exclusive lock on it without waiting. On success the descriptor moves into the returned object,
 * whose lifetime is then the lock's; on failure it is closed on return.
 */
#include "foundation/storage/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kestrune {

Result<DataFolderLock> DataFolderLock::take(const std::string& folder) {
    const std::string path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + kFileName;
    // Close-on-exec matters because a flock belongs to the open file, so a started program
    // inheriting the descriptor would keep the folder locked after this process ends.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!file.valid()) {
        const int error = errno;
        if (error == ELOOP) return Result<DataFolderLock>::failure("Refused a link in place of " + path);
        return Result<DataFolderLock>::failure("Cannot open " + path + ": " + std::generic_category().message(error));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Result<DataFolderLock>::failure("Not a regular file: " + path);
    }
    int locked = 0;
    do {
        locked = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            return Result<DataFolderLock>::failure("The data folder " + folder + " is in use by another desk");
        }
        return Result<DataFolderLock>::failure("Cannot lock " + path + ": " + std::generic_category().message(errno));
    }
    return Result<DataFolderLock>::success(DataFolderLock(std::move(file)));
}

}  // namespace kestrune
