/*
 * Checks that mask_credentials replaces each occurrence of the given credentials with three
 * asterisks, through a table of texts and expected results.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/credential_mask.h"

namespace kestrune {
namespace {

struct MaskCase {
    const char* name;
    std::string text;
    std::string key;
    std::string secret;
    std::string masked;
};

class CredentialMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CredentialMask, HidesEveryCredentialWherever) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(mask_credentials(c.text, {c.key, c.secret}), c.masked) << c.name;
}

// In the nested row the shorter credential is listed first, yet the longer must win: masking KEY
// first would leave abc***def and expose the rest. The "x*x" row shows that inserted asterisks are
// not masked again. Tests are named by index because GoogleTest does not accept spaces in
// parameter names; the label goes into the failure message.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialMask,
    ::testing::Values(
        MaskCase{"echoed headers", "Authorization: Bearer tok123\r\nAPCA-API-SECRET-KEY: s3cr3t", "tok123", "s3cr3t",
                 "Authorization: Bearer ***\r\nAPCA-API-SECRET-KEY: ***"},
        MaskCase{"repeated and adjacent", "tok123tok123 tok123", "tok123", "", "****** ***"},
        MaskCase{"one inside the other", "key=abcKEYdef", "KEY", "abcKEYdef", "key=***"},
        MaskCase{"no credential set", "nothing to hide", "", "", "nothing to hide"},
        MaskCase{"mask text is not taken for a credential", "x*x", "*", "", "x***x"},
        MaskCase{"empty text", "", "tok", "sec", ""}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace kestrune
