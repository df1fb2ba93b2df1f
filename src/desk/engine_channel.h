#pragma once

namespace kestrune {

// The log channel of the desk's own lines.
inline constexpr const char* kEngineChannel = "ENGINE";

}  // namespace kestrune
