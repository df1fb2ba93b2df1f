#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/time/clock.h"

namespace kestrune {

// The machine's secret key file: exactly 32 random bytes, mode 0600.

// Reads an existing key; a missing file or one of the wrong size is an error,
// and so is a key other users may read or change, or anything but a regular
// file (a link, a FIFO, a folder): such a key is never used.
Result<std::string> read_secret_key(const std::string& path);

// Reads the key, creating it first when no file exists. Creation is atomic:
// the bytes are written and synced under a private temporary name and linked
// into place, so a concurrent creator never sees half a key and never
// replaces one that is already there. A damaged key (wrong size) is kept as
// "<path>.bad-<UTC time>" and a new one made, with a "CONFIG" log line
// saying the stored credentials must be entered again.
Result<std::string> read_or_create_secret_key(const std::string& path, const Clock& clock = system_clock());

}  // namespace kestrune
