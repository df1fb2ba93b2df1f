#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr std::int32_t kLogInfo = 0;
// Something went wrong and the desk carries on as it was (a download that
// did not come keeps the local copy).
inline constexpr std::int32_t kLogWarning = 1;
inline constexpr std::int32_t kLogError = 2;

// One log line. There is no time stamp.
struct LogEntry {
    std::string channel;  // "ENGINE", "CONFIG", "TRADIER", ... or a ticker
    std::string text;
    std::int32_t level = kLogInfo;
    std::string folder;  // the writing thread's data folder at the time
};

// The in-memory log every subsystem writes to. Nothing of it reaches a file.
// Its mutex is a leaf: no other lock is taken while it is held.
class Log {
public:
    // Past this many entries the oldest are dropped down to kKeptEntries.
    static constexpr std::size_t kMaxEntries = 2000;
    static constexpr std::size_t kKeptEntries = 1500;

    // The process's log, created on first use.
    static Log& instance();

    void append(std::string channel, std::string text, std::int32_t level);

    // A copy of every entry in arrival order; readers work on the copy.
    std::vector<LogEntry> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

void log_info(std::string channel, std::string text);
void log_warning(std::string channel, std::string text);
void log_error(std::string channel, std::string text);

}  // namespace kestrune
