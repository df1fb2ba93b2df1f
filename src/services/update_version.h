#pragma once

#include <optional>
#include <string>
#include <string_view>

// Version texts of the update site: the first run of digits and dots of a
// published file names the release.
namespace kestrune {

// major.minor.patch, each at most kMaxVersionPart; ordered major first.
struct VersionTriple {
    int major = 0;
    int minor = 0;
    int patch = 0;

    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

inline constexpr int kMaxVersionPart = 99999;

// The first run of digits and dots read as three numbers: "Version 1.2.60
// beta" is 1.2.60, "1.2.3.4" is 1.2.3; "1.2", a lone first number ("build 7
// of 1.2.3") or a part above kMaxVersionPart is no version.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

// The version of a published file as "major.minor.patch" without leading
// zeros, read from the "KESTRUNE_VERSION" marker on when the text has one;
// "" when there is none.
std::string version_from_published_text(std::string_view text);

std::string version_text(const VersionTriple& version);

// Whether `latest` names a newer release than `current`; false when either
// is no version.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace kestrune
