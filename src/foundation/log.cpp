/*
 * Keeps a bounded, process-wide list of log lines that threads may add to or copy. The log_
 * functions differ only in the level they hand to the one instance; append and snapshot share a
 * mutex, so a copy never catches a trim halfway.
 */
#include "foundation/log.h"

#include <iterator>
#include <utility>

#include "foundation/storage/data_folder.h"

namespace kestrune {

Log& Log::instance() {
    static Log log;
    return log;
}

void Log::append(std::string channel, std::string text, std::int32_t level) {
    // Computed before locking: it touches the environment and the thread's
    // override, never the file system.
    std::string folder = data_folder_tag();
    std::scoped_lock lock(mutex_);
    entries_.push_back(LogEntry{std::move(channel), std::move(text), level, std::move(folder)});
    // The 2001st entry triggers a drop of the oldest 501, leaving 1500. Trimming in batches avoids
    // shifting the whole vector on each append.
    if (entries_.size() > kMaxEntries) {
        auto drop = static_cast<std::ptrdiff_t>(entries_.size() - kKeptEntries);
        entries_.erase(entries_.begin(), std::next(entries_.begin(), drop));
    }
}

std::vector<LogEntry> Log::snapshot() const {
    std::scoped_lock lock(mutex_);
    return entries_;
}

void log_info(std::string channel, std::string text) {
    Log::instance().append(std::move(channel), std::move(text), kLogInfo);
}

void log_warning(std::string channel, std::string text) {
    Log::instance().append(std::move(channel), std::move(text), kLogWarning);
}

void log_error(std::string channel, std::string text) {
    Log::instance().append(std::move(channel), std::move(text), kLogError);
}

}  // namespace kestrune
