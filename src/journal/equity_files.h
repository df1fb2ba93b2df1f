#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "journal/equity_point.h"

namespace kestrune {

// An equity file as read: its curve, and whether it holds a reset marker
// (then the curve holds only the points after the last marker).
struct EquityFile {
    std::vector<EquityPoint> curve;
    bool has_reset = false;
};

// The lines of an equity file: {"equity":..,"ts_ms":..} and
// {"reset":true,"ts_ms":..}.
std::string equity_point_line(const EquityPoint& point);
std::string equity_reset_line(std::int64_t ts_ms);

// Reads a curve: unreadable lines (torn, garbage, wrong member kinds) are
// skipped, points with ts <= 0 or equity not above 0 are refused, a reset
// marker forgets what came before, and of several points with one time the
// last written is kept. A missing or unreadable file gives an empty curve.
// The file is read line by line. Skipped lines and a file that cannot be
// read are named in the log once for the read; a file too large to read is
// kept aside as "<path>.bad-<UTC time>".
EquityFile read_equity_file(const std::string& path);

// Replaces the whole file with one line per point, through "<path>.tmp" and a
// rename, so a crash leaves the old file or the new one.
Status write_equity_file(const std::string& path, const std::vector<EquityPoint>& curve);

// Replaces the whole file with one reset line, the same way.
Status write_equity_reset(const std::string& path, std::int64_t ts_ms);

// Appends one point line with one write; a new file is the owner's only.
Status append_equity_line(const std::string& path, const EquityPoint& point);

}  // namespace kestrune
