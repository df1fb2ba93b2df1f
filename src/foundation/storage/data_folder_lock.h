#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/storage/file_descriptor.h"

namespace kestrune {

// One desk per data folder: two desks writing the same book, ledger and
// settlement files would overwrite each other's saves. The lock is an
// exclusive flock(2) on "kestrune.lock" in the folder, held for the life of
// the object; the kernel drops it when the process ends, however it ends, so
// a crash never leaves a folder locked.
class DataFolderLock {
public:
    static constexpr const char* kFileName = "kestrune.lock";

    // Takes the folder's lock without waiting. Fails when another desk holds
    // it ("The data folder <folder> is in use by another desk") or the lock
    // file cannot be opened (a link or anything but a regular file in its
    // place is refused).
    [[nodiscard]] static Result<DataFolderLock> take(const std::string& folder);

    DataFolderLock(DataFolderLock&&) noexcept = default;
    DataFolderLock& operator=(DataFolderLock&&) noexcept = default;

private:
    explicit DataFolderLock(FileDescriptor file) : file_(std::move(file)) {}

    FileDescriptor file_;
};

}  // namespace kestrune
