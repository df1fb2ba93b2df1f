#include <gtest/gtest.h>

#include <string>

#include "services/vendor_text.h"

namespace kestrune {
namespace {

TEST(VendorText, SecretsAreHiddenBeforeTheCutAndOverlapsLeaveNoPiece) {
    SentSecrets secrets;
    secrets.add("abcdef").add("defghi").add("");
    EXPECT_EQ(secrets.hide_in("x abcdefghi y"), "x *** y");
    EXPECT_EQ(secrets.hide_in("abcdef-abcdef"), "***-***");
    EXPECT_EQ(secrets.hide_in("nothing here"), "nothing here");
    EXPECT_EQ(SentSecrets().hide_in("abcdef"), "abcdef");

    // A secret that straddles the cut is hidden whole, not cut in half.
    const std::string padded = std::string(kServerTextLimit - 3, '.') + "abcdef";
    const std::string shown = server_text(padded, secrets);
    EXPECT_EQ(shown, std::string(kServerTextLimit - 3, '.') + "***");
    EXPECT_EQ(shown.find("abc"), std::string::npos);
}

TEST(VendorText, ControlCharactersBecomeBlanks) {
    EXPECT_EQ(flatten_control_characters("a\nb\rc\td\x1b[2Je\x7f" "f"), "a b c d [2Je f");
    // C1 controls in UTF-8 (U+0085, U+009B) go too; other text stays whole.
    EXPECT_EQ(flatten_control_characters("x\xC2\x85y\xC2\x9Bz \xC3\xA9\xE2\x80\x94"), "x y z \xC3\xA9\xE2\x80\x94");
    EXPECT_EQ(flatten_control_characters(std::string("a\0b", 3)), "a b");
}

}  // namespace
}  // namespace kestrune
