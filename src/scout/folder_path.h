#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// The name inside the folder, with one '/' between them whether or not the
// folder text ends in one. The folder must not be empty.
std::string path_in_folder(std::string_view folder, std::string_view name);

}  // namespace kestrune
