#pragma once

#include <string_view>

namespace kestrune::ui {

// The desk's version, set once by the build (the project's version).
inline constexpr std::string_view kAppVersion = KESTRUNE_APP_VERSION;

}  // namespace kestrune::ui
