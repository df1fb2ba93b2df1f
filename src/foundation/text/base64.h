#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// RFC 4648 base64 (standard alphabet) with "=" padding and no line breaks;
// bytes are carried in std::string.
std::string base64_encode(std::string_view bytes);

// Lenient decoder: CR, LF and "=" are skipped wherever they stand and left-over
// bits are dropped, but any other character outside the alphabet makes the
// whole result empty rather than a prefix of the data.
std::string base64_decode(std::string_view text);

}  // namespace kestrune
