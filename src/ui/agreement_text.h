#pragma once

#include <string_view>

namespace kestrune::ui {

// The built-in end-user agreement, plain text with '\n' line ends. Its hash
// is what "eula.accepted" remembers: any change to a byte here asks every
// user to accept again.
std::string_view agreement_text();

}  // namespace kestrune::ui
