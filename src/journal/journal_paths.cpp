/*
 * Builds journal file paths as plain text; the form that takes a time turns it into a local date
 * and hands that to the form that takes a date.
 */
#include "journal/journal_paths.h"

#include "foundation/time/time_text.h"

namespace kestrune {

std::string join_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string journal_session_path(std::string_view directory, std::int64_t ms, const Clock& clock) {
    return journal_day_path(directory, local_date(ms, clock));
}

std::string journal_day_path(std::string_view directory, std::string_view local_date) {
    std::string path;
    // The 16 covers "session_" (8), ".jsonl" (6) and a slash (1), with one byte to spare.
    path.reserve(directory.size() + local_date.size() + 16);
    path += directory;
    if (!path.empty() && path.back() != '/') path += '/';
    path += "session_";
    path += local_date;
    path += ".jsonl";
    return path;
}

}  // namespace kestrune
