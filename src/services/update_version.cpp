/*
 * Finds a release number in free text and compares two of them. parse_version_triple does the
 * scanning and the other readers rest on it, so they agree on what counts as a version. A text it
 * refuses turns into an empty string or a false comparison, not an error.
 */
#include "services/update_version.h"

#include <array>
#include <cstddef>

namespace kestrune {

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
    std::array<int, 3> parts{};
    std::size_t collected = 0;
    int number = 0;
    bool in_number = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            number = (in_number ? number * 10 : 0) + (c - '0');
            in_number = true;
            // Checked after each digit, so number is at most 99999 before it is multiplied again
            // and a long run of digits cannot overflow the int.
            if (number > kMaxVersionPart) return std::nullopt;
        } else if (c == '.') {
            // A dot with no digits before it is passed over: "1..2.3" still gives 1.2.3.
            if (in_number && collected < parts.size()) {
                parts[collected++] = number;
                in_number = false;
            }
        } else if (in_number) {
            break;  // the first run of digits and dots has ended
        }
    }
    if (in_number && collected < parts.size()) parts[collected++] = number;
    if (collected != parts.size()) return std::nullopt;
    return VersionTriple{parts[0], parts[1], parts[2]};
}

std::string version_text(const VersionTriple& version) {
    std::string text = std::to_string(version.major);
    text += '.';
    text += std::to_string(version.minor);
    text += '.';
    text += std::to_string(version.patch);
    return text;
}

std::string version_from_published_text(std::string_view text) {
    const std::size_t marker = text.find("KESTRUNE_VERSION");
    // Digits that stand before the marker would otherwise be read as the version.
    if (marker != std::string_view::npos) text.remove_prefix(marker);
    const std::optional<VersionTriple> version = parse_version_triple(text);
    return version ? version_text(*version) : std::string();
}

bool is_newer_version(std::string_view latest, std::string_view current) {
    const std::optional<VersionTriple> published = parse_version_triple(latest);
    const std::optional<VersionTriple> installed = parse_version_triple(current);
    return published && installed && *published > *installed;
}

}  // namespace kestrune
