#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace kestrune {
class Cancellation;
}

// Unpacking a release archive (.tar.gz) in the process, into a fresh private
// folder. The archive is the vendor's (its signature was checked first), but
// it is still read as outside input: only plain files and folders under
// relative names come out, within fixed bounds.
namespace kestrune {

struct ArchiveBounds {
    std::size_t max_entries = 5000;
    std::uint64_t max_bytes = std::uint64_t{200} << 20;
};

// Whether an archive member name may become a path below the stage folder:
// relative, no ".." part, no empty name once "." parts are dropped.
bool is_safe_member_name(std::string_view name);

// Unpacks every member into `folder` (an existing, empty folder) and returns
// the relative names of the files written, in archive order. Refused, with
// the reason: a name that is absolute or has a ".." part, a link (symbolic
// or hard), a device, a FIFO or a socket, a member written twice, more than
// `max_entries` members, more than `max_bytes` unpacked, an archive that is
// not a gzip-compressed tar, and a cancelled unpacking. On failure the files
// written so far stay in the folder for the caller to remove.
Result<std::vector<std::string>> extract_update_archive(std::string_view archive, const std::string& folder,
                                                        const ArchiveBounds& bounds = {},
                                                        const Cancellation* cancel = nullptr);

}  // namespace kestrune
