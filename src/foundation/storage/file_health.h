#pragma once

#include <mutex>
#include <string>

#include "foundation/result.h"

namespace kestrune {

// How the reads and writes of one file have gone, for the log and for the
// status the desk shows. The first failure is logged at error level and the
// first success after failures at info level, so a full disk neither goes
// unnoticed nor floods the log.
//
// Threads: any thread may call any member; the mutex is a leaf and is
// released before the log is written.
class FileHealth {
public:
    // The channel to log on and the file's name as the log shows it.
    FileHealth(std::string channel, std::string file_name);

    // Records the outcome of one read or write and hands it back.
    Status note(Status status);

    // Whether the last noted outcome was a success (true before any).
    bool ok() const;
    // The last failure's text while failing, else "".
    std::string problem() const;

private:
    const std::string channel_;
    const std::string file_name_;
    mutable std::mutex mutex_;
    bool failing_ = false;
    std::string problem_;
};

}  // namespace kestrune
