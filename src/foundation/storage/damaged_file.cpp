/*
 * Sets an unusable file aside under a dated name beside the original, by rename or by a second
 * hard link. The path is checked first, then free names are tried until one is taken, and each
 * outcome is logged with the caller's reason.
 */
#include "foundation/storage/damaged_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/log.h"
#include "foundation/time/time_text.h"

namespace kestrune {

Result<std::string> keep_damaged_file(const std::string& path, const std::string& channel, const std::string& reason,
                                      const Clock& clock, KeepBy how) {
    struct stat info {};
    // lstat looks at the entry itself, so a link is refused below and not followed to its target.
    if (::lstat(path.c_str(), &info) != 0) {
        const std::string text = "Could not keep " + path + " aside: " + std::generic_category().message(errno);
        log_error(channel, text + " (" + reason + ")");
        return Result<std::string>::failure(text);
    }
    if (!S_ISREG(info.st_mode)) {
        const std::string text = "Refused " + path + ": not a regular file; left in place";
        log_error(channel, text + " (" + reason + ")");
        return Result<std::string>::failure(text);
    }
    const std::string base = path + ".bad-" + utc_now_iso8601(clock);
    std::string kept = base;
    // Neither form replaces a name, so two copies kept in one second both survive.
    auto keep = [&] {
        if (how == KeepBy::linking) return ::link(path.c_str(), kept.c_str());
        return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE);
    };
    // Only a taken name leads to another try: the plain name, then "-2" up to "-1000". After those
    // 1000 names, or on any other error, it gives up and the original stays in place.
    for (int n = 2; keep() != 0; ++n) {
        if (errno != EEXIST || n > 1000) {
            const std::string text = "Could not keep " + path + " aside: " + std::generic_category().message(errno);
            log_error(channel, text + " (" + reason + ")");
            return Result<std::string>::failure(text);
        }
        kept = base + "-" + std::to_string(n);
    }
    log_error(channel, "Kept damaged " + path + " as " + kept + ": " + reason);
    return Result<std::string>::success(kept);
}

}  // namespace kestrune
