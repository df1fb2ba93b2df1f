#pragma once

#include <string>

#include "foundation/result.h"

namespace kestrune {

// The machine's secret key file: exactly 32 random bytes, mode 0600.

// Reads an existing key; a missing file or one of the wrong size is an error.
Result<std::string> read_secret_key(const std::string& path);

// Reads the key, creating it first when no file exists. Creation is atomic:
// the bytes are written and synced under a private temporary name and linked
// into place, so a concurrent creator never sees half a key and never
// replaces one that is already there.
Result<std::string> read_or_create_secret_key(const std::string& path);

}  // namespace kestrune
