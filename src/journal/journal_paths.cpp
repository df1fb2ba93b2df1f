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
    std::string name = "session_";
    name += local_date(ms, clock);
    name += ".jsonl";
    return join_path(directory, name);
}

}  // namespace kestrune
