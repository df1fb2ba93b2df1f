#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrune {

inline constexpr std::string_view kMaskedCredential = "***";

// The text with every occurrence of each non-empty credential replaced by
// "***", longest credential first so one inside another leaves nothing
// behind. A credential is found also where some or all of its characters are
// written as JSON string escapes ("\u0046", "\/"), so that no reader that
// decodes the text later can bring it back. Applied to anything a server sent
// before it can reach an error text or the log, and to texts already decoded
// from it: a server or proxy may echo the request back.
std::string mask_credentials(std::string text, std::initializer_list<std::string_view> credentials);

}  // namespace kestrune
