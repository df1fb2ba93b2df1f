#pragma once

#include <string>

#include "foundation/result.h"
#include "foundation/time/clock.h"

namespace kestrune {

// Moves a file the desk could not use out of the way of the next save, so
// that a save never destroys what a person may still want back: it becomes
// "<path>.bad-<UTC time>" ("-2", "-3" … added when that name is taken) and
// the move is logged at error level on the channel with the reason. Only a
// regular file is moved; anything else in its place (a link, a FIFO, a
// folder) stays where it is, is logged as refused, and is an error (the
// writers refuse it as well). Returns the kept file's path.
//
// KeepBy::linking leaves the file in place and gives the kept name a second
// link to it, for a caller that then replaces the file atomically: stopped
// at any point, the file's content is at the path, the kept name, or both.
enum class KeepBy { moving, linking };
[[nodiscard]] Result<std::string> keep_damaged_file(const std::string& path, const std::string& channel,
                                                    const std::string& reason, const Clock& clock = system_clock(),
                                                    KeepBy how = KeepBy::moving);

}  // namespace kestrune
