#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"

namespace kestrune {

// Far above any file the desk writes as one JSON document; every whole-file
// JSON reader refuses a larger one unread, so a damaged or hostile file
// cannot take the desk's memory and minutes.
inline constexpr std::size_t kMaxJsonFileBytes = std::size_t{16} << 20;

// A line of a JSON-lines file longer than this is skipped unread (counted
// like a torn line); no record the desk writes comes near it.
inline constexpr std::size_t kMaxJsonLineBytes = std::size_t{1} << 20;

// Whether a reader opens a symbolic link in the file's place. Files the
// desk writes itself are never links; a settings file beside the program
// may be one.
enum class LinkRule { follow, refuse };

// Replaces the file's whole content: the text goes to a staging file of a
// name no other writer uses ("<path>.tmp-" and six random letters or
// digits), is flushed to disk and renamed over the path. When anything fails
// the old file is left whole and the staging file is removed. Anything but a
// regular file in the path's place (a link, a FIFO, a folder) is refused and
// left as it is, and so is a file without its owner's write permission. A
// new file gets the given permission bits (minus the umask).
Status write_file_atomic(const std::string& path, std::string_view content, unsigned mode = 0644);

// Appends the line and a newline with one write(2), so concurrent appenders
// never interleave. A line holding a newline is refused, and so is anything
// but a regular file in the path's place: a link (never followed, also when
// it dangles), a FIFO (never waited on), a folder; so is a file without its
// owner's write permission. When an earlier write was
// torn (the file does not end in a newline), the new line starts on a line
// of its own so it stays readable. A new file gets the given permission bits
// (minus the umask).
Status append_line(const std::string& path, std::string_view line, unsigned mode = 0644);
// append_line of several lines in the one write(2): they reach the file
// together, in order.
Status append_lines(const std::string& path, std::span<const std::string_view> lines, unsigned mode = 0644);

// append_line of the record's compact JSON text (invalid UTF-8 replaced).
Status append_json_line(const std::string& path, const nlohmann::json& record, unsigned mode = 0644);

// The whole content of a regular file, or why it could not be read. Anything
// else in its place (a FIFO, a device, a folder; a link under
// LinkRule::refuse) is refused without blocking; so is a file over max_bytes
// when that is not 0. A missing file fails with ErrorCode::not_found.
Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes = 0,
                                    LinkRule links = LinkRule::follow);

// The one JSON value of a data file the desk wrote itself: at most
// kMaxJsonFileBytes, nested no deeper than the JSON reader's bound, no link
// followed. A missing file fails with ErrorCode::not_found; text that is not
// one JSON value fails with ErrorCode::failed like an unreadable file.
Result<nlohmann::json> read_json_file(const std::string& path);

// Calls back with each line of a text file, read line by line (the file is
// never held whole), without its line feed; a last line without one counts.
// Lines over kMaxJsonLineBytes are skipped and their number returned. The
// file is opened as read_json_lines opens it; a missing file fails with
// ErrorCode::not_found.
Result<std::size_t> for_each_line(const std::string& path, const std::function<void(std::string_view)>& on_line);

struct JsonLines {
    std::vector<nlohmann::json> records;  // in file order
    std::size_t skipped = 0;              // lines that were not JSON (a torn write) or too long
};

// Every line of a JSON-lines file that parses, read line by line (the file
// is never held whole); blank and unreadable lines (such as a torn last
// line) and lines over kMaxJsonLineBytes are skipped and counted. A missing
// file gives no records; anything else that cannot be read (a link, a FIFO,
// a folder, no permission, a read error) is an error.
Result<JsonLines> read_json_lines(const std::string& path);

// Removes the staging files that writers killed mid-write left in the
// folder (not in its subfolders): "<name>.tmp-XXXXXX" and "<name>.tmp" of
// the whole-file writes and "secret.key.XXXXXX" of older key creation.
// Only regular files are removed. Run it only while holding the folder's
// DataFolderLock, or another desk's write in progress would lose its file.
// Returns the names removed.
std::vector<std::string> remove_stale_staging_files(const std::string& folder);

}  // namespace kestrune
