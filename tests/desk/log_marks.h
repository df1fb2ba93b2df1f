#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"

namespace kestrune::testing {

// The log entries after the last entry reading `mark`. The log keeps its
// last entries only, so a count of entries taken before would point past its
// end once older ones are dropped; a mark moves with them.
inline std::vector<LogEntry> log_since(const std::string& mark) {
    const std::vector<LogEntry> entries = Log::instance().snapshot();
    const auto from = std::find_if(entries.rbegin(), entries.rend(), [&mark](const LogEntry& entry) {
        return entry.text == mark;
    }).base();
    if (from == entries.begin()) ADD_FAILURE() << "The log dropped the mark \"" << mark << "\"";
    return {from, entries.end()};
}

}  // namespace kestrune::testing
