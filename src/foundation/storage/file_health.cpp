/*
 * Tracks whether operations on one file currently fail and logs only the changes between the two
 * states.
 */
#include "foundation/storage/file_health.h"

#include <utility>

#include "foundation/log.h"

namespace kestrune {

FileHealth::FileHealth(std::string channel, std::string file_name)
    : channel_(std::move(channel)), file_name_(std::move(file_name)) {}

Status FileHealth::note(Status status) {
    bool first_failure = false;
    bool recovered = false;
    {
        // The transition is decided under the lock and kept in locals for the logging below. For
        // the outcomes ok, fail, fail, ok the log gets one error and one recovery; the second
        // failure only replaces the problem text.
        std::scoped_lock lock(mutex_);
        if (status.ok()) {
            recovered = failing_;
            failing_ = false;
            problem_.clear();
        } else {
            first_failure = !failing_;
            failing_ = true;
            problem_ = status.message();
        }
    }
    if (first_failure) log_error(channel_, file_name_ + " failed: " + status.message());
    if (recovered) log_info(channel_, file_name_ + " works again");
    return status;
}

bool FileHealth::ok() const {
    std::scoped_lock lock(mutex_);
    return !failing_;
}

std::string FileHealth::problem() const {
    std::scoped_lock lock(mutex_);
    return problem_;
}

}  // namespace kestrune
