/*
 * Checks how a version is picked out of free text, normalised and compared. parse_version_triple
 * finds three numbers in a text, version_text writes them back without leading zeros, and
 * version_from_published_text adds the search for a marker in a published script. is_newer_version
 * compares two such texts and says no when either is unreadable.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/update_version.h"

namespace kestrune {
namespace {

struct VersionCase {
    const char* text;
    const char* expected;  // "" for no version
};

class VersionParseTable : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionParseTable, TheFirstRunOfDigitsAndDotsDecides) {
    const VersionCase& c = GetParam();
    const std::optional<VersionTriple> parsed = parse_version_triple(c.text);
    // A missing result is mapped to an empty string, so one column can state both outcomes.
    EXPECT_EQ(parsed ? version_text(*parsed) : std::string(), c.expected) << c.text;
}

// The first run decides even when a later one would fit: "build 7 of 1.2.3" stops at 7 and gives
// nothing. Empty parts between dots are skipped, so 1..2.3 is 1.2.3, and a fourth number is
// ignored. Five digits per part are the most accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionParseTable,
    ::testing::Values(VersionCase{"Version 1.2.60 beta", "1.2.60"}, VersionCase{"1.2", ""},
                      VersionCase{"build 7 of 1.2.3", ""}, VersionCase{"1.2.3.4", "1.2.3"},
                      VersionCase{"1.2.058", "1.2.58"}, VersionCase{"123456.0.0", ""},
                      VersionCase{"1.2.123456", ""}, VersionCase{"99999.99999.99999", "99999.99999.99999"},
                      VersionCase{"{\"version\":\"1.3.0\"}", "1.3.0"}, VersionCase{"..1.2.3", "1.2.3"},
                      VersionCase{"1.2 x", ""}, VersionCase{"", ""}, VersionCase{"no digits at all", ""},
                      VersionCase{"1..2.3", "1.2.3"}, VersionCase{"1.2.3.", "1.2.3"}));

TEST(PublishedVersion, TheMarkerIsReadFromItsFirstOccurrence) {
    EXPECT_EQ(version_from_published_text("// built 2026 12 14\nwindow.KESTRUNE_VERSION = \"1.2.60\";"), "1.2.60");
    // Reading starts at the marker, so the 1.2.61 before it loses; without a marker the whole text
    // is read.
    EXPECT_EQ(version_from_published_text("1.2.61 KESTRUNE_VERSION=1.2.60"), "1.2.60");
    EXPECT_EQ(version_from_published_text("{\"version\": \"2.0.0\"}"), "2.0.0");
    EXPECT_EQ(version_from_published_text("{\"version\": \"1.2.058\"}"), "1.2.58");
    EXPECT_EQ(version_from_published_text("{\"version\": \"100000.0.0\"}"), "");
    EXPECT_EQ(version_from_published_text(std::string(5, '\0') + "1.2.3"), "1.2.3");
}

TEST(PublishedVersion, OnlyAStrictlyNewerReleaseIsAnUpdate) {
    EXPECT_FALSE(is_newer_version("1.2.59", "1.2.59"));
    EXPECT_FALSE(is_newer_version("1.2.58", "1.2.59"));
    EXPECT_TRUE(is_newer_version("1.2.60", "1.2.59"));
    EXPECT_TRUE(is_newer_version("1.3.0", "1.2.59"));
    EXPECT_TRUE(is_newer_version("2.0.0", "1.2.59"));
    // The major number decides before the minor one, so 10 against 0 does not help.
    EXPECT_FALSE(is_newer_version("1.10.0", "2.0.0"));
    EXPECT_FALSE(is_newer_version("", "1.2.59"));
    EXPECT_FALSE(is_newer_version("1.3.0", "dev"));
}

}  // namespace
}  // namespace kestrune
