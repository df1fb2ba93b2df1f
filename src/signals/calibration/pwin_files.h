#pragma once

#include <string>
#include <string_view>

#include "foundation/net/vendor_hosts.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "signals/calibration/pwin_table.h"

namespace kestrune {

// The calibration's files in the calling thread's data folder. The live file
// changes only by promotion of a staged ".pending" file; every write goes to
// "<name>.tmp", is flushed and renamed over the target, so a failed write
// leaves the previous file whole. Messages go to the log on channel "PROB".
// The steps assume one refresh at a time.
inline constexpr std::string_view kPwinLiveFile = "p_win_calibration.json";
inline constexpr std::string_view kPwinPendingFile = "p_win_calibration.json.pending";

// The table of a calibration file. A file that cannot be opened fails
// without a message; one that does not parse or holds unusable buckets fails
// with an error in the log.
Result<PwinTable> pwin_load_file(const std::string& path);

// True when the text parses to a valid calibration document.
bool pwin_validate_body(std::string_view text);

// The "generated_utc" string of a file or a text; empty when the file is
// missing, the text does not parse, the root is not an object or the member
// is absent or not a string.
std::string pwin_file_generated_utc(const std::string& path);
std::string pwin_body_generated_utc(std::string_view text);

// Writes a valid document that is newer than the live file (by a plain
// comparison of the "generated_utc" strings) as the pending file, sorted and
// indented by 2. True when staged.
bool pwin_stage(std::string_view document_text);

// Copies a valid, newer pending file over the live one and deletes it. A
// pending file that is unreadable as JSON, invalid or not newer is deleted;
// one whose copy fails stays for the next refresh. True when the live file
// was replaced.
bool pwin_promote();

// Downloads "/downloads/p_win_calibration.json" from the update site (a
// "?t=" query of the clock's epoch milliseconds defeats caches) and stages
// it when it is newer than the live file. True when staged.
bool pwin_fetch_origin(std::string_view site_base = kUpdateSiteBase, const Clock& clock = system_clock());

}  // namespace kestrune
