#pragma once

#include <filesystem>
#include <string>

namespace kestrune::testing {

// The whole content of a file, bytes as they stand; empty when it cannot be
// opened. Read in one go: tests read the desk's files after every step, and
// a character at a time costs seconds in a sanitized build.
std::string file_text(const std::filesystem::path& path);

}  // namespace kestrune::testing
