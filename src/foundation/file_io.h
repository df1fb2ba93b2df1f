#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"

namespace kestrune {

// Replaces the file's whole content: the text goes to "<path>.tmp", is
// flushed to disk and renamed over the path. When anything fails the old
// file is left whole and the temporary file is removed. A new file gets the
// given permission bits (minus the umask).
Status write_file_atomic(const std::string& path, std::string_view content, unsigned mode = 0644);

// Appends the line and a newline with one write(2), so concurrent appenders
// never interleave. A line holding a newline is refused, and so is a path
// that is not a regular file. When an earlier
// write was torn (the file does not end in a newline), the new line starts
// on a line of its own so it stays readable.
Status append_line(const std::string& path, std::string_view line);

// append_line of the record's compact JSON text (invalid UTF-8 replaced).
Status append_json_line(const std::string& path, const nlohmann::json& record);

// The whole content of a regular file, or why it could not be read. Anything
// else in its place (a FIFO, a device, a folder) is refused without blocking;
// so is a file over max_bytes when that is not 0.
Result<std::string> read_whole_file(const std::string& path, std::size_t max_bytes = 0);

struct JsonLines {
    std::vector<nlohmann::json> records;  // in file order
    std::size_t skipped = 0;              // lines that were not JSON (a torn write)
};

// Every line of a JSON-lines file that parses; blank and unreadable lines
// (such as a torn last line) are skipped and counted. A missing file gives
// no records; a file that exists but cannot be read is an error.
Result<JsonLines> read_json_lines(const std::string& path);

}  // namespace kestrune
