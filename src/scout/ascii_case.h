#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Byte-wise case changes of ASCII letters; every other byte stays as it is,
// whatever the process locale.
std::string upper_ascii(std::string_view text);
std::string lower_ascii(std::string_view text);

}  // namespace kestrune
