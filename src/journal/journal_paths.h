#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/time/clock.h"

namespace kestrune {

// The name inside the folder: the name alone when the folder is empty, one
// "/" between them unless the folder already ends in one.
std::string join_path(std::string_view directory, std::string_view name);

// The journal's day file for a time: "session_" + the machine's local date
// ("YYYY-MM-DD") + ".jsonl" inside the folder; a time below 1 means now.
std::string journal_session_path(std::string_view directory, std::int64_t ms, const Clock& clock);
// The same for a local date already known.
std::string journal_day_path(std::string_view directory, std::string_view local_date);

}  // namespace kestrune
