#pragma once

#include <cstddef>
#include <string>

namespace kestrune {

// Far above any JSON-lines file of a long session (a fill's line is a few
// hundred bytes). for_each_line and read_json_lines refuse a larger file
// unread, so a runaway or hostile file cannot make a start take minutes.
inline constexpr std::size_t kMaxJsonLinesFileBytes = std::size_t{64} << 20;

// Whether a regular file lies at the path and is over kMaxJsonLinesFileBytes:
// a reader refused it for its size and may keep it aside.
bool over_json_lines_cap(const std::string& path);

// The worth of a file whose damaged lines are reported: the money files'
// (fills, bookings, day trades) at error level, other history at info.
enum class FileWorth { money, history };

// Says, once for one read of a JSON-lines file, how many of its lines were
// skipped as damaged, naming the file; nothing when none were.
void log_skipped_lines(const std::string& channel, const std::string& path, std::size_t skipped, FileWorth worth);

}  // namespace kestrune
