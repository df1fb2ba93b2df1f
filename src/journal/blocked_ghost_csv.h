#pragma once

#include <string>

namespace kestrune {

struct BlockedGhost;

// The header line of "blocked_ghosts.csv" (52 columns, no line feed).
extern const char* const kBlockedGhostCsvHeader;

// One closed ghost as a row of "blocked_ghosts.csv", without its line feed.
// Numbers carry up to 10 significant digits whatever the process locale;
// texts that belong quoted are always quoted, the plain ones (symbol, book,
// side, mode, layer, codes, action, window, gate, exit rule, verdict) only
// when they would otherwise shift or split the row.
std::string blocked_ghost_csv_row(const BlockedGhost& ghost);

}  // namespace kestrune
