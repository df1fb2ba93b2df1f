#pragma once

#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/time/clock.h"

// The desk's two small memory files in the calling thread's data folder:
// etb.json, the broker's easy-to-borrow list kept for a day, and
// equity_peak.json, the highest equity seen. Both are written whole to a
// temporary file and renamed, so a reader never finds half a file.
namespace kestrune {

// A list older than this is not used.
inline constexpr std::int64_t kEtbMaxAgeMs = 86'400'000;

// The list's string entries; empty when the file is missing, unreadable,
// stale, undated or not of the expected shape.
std::vector<std::string> load_etb_list(const Clock& clock = system_clock());
[[nodiscard]] Status save_etb_list(const std::vector<std::string>& symbols, const Clock& clock = system_clock());

// The stored peak, or -1 when there is none above 0.
double load_equity_peak();
// Writes nothing for a peak of 0 or less (that is success).
[[nodiscard]] Status save_equity_peak(double peak, const Clock& clock = system_clock());

// The desk's data folder from the folder it was given: the default data
// folder for "", else the folder with a '/' appended unless it ends in '/'
// or '\'.
std::string join_data_path(const std::string& folder);

}  // namespace kestrune
