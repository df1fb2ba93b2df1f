#pragma once

#include <string>
#include <string_view>

namespace kestrune {

inline constexpr std::string_view kMachineIdPath = "/etc/machine-id";

// This installation's id for the account server: the HMAC-SHA256, in lower
// hexadecimal, of the machine id (the file's first line, blanks trimmed)
// under a key of the program's own. The raw machine id identifies the
// machine to anything that reads it and never leaves it. "" when the file
// cannot be read or holds no id.
std::string device_id_from_machine_id(const std::string& machine_id_path = std::string(kMachineIdPath));

}  // namespace kestrune
