/*
 * Checks that mask_credentials puts three asterisks in place of each given credential, also where
 * JSON escapes spell some of its characters. A table of texts runs through one parameterised test.
 * A separate test parses a masked body, to show that it is still valid JSON and that decoding does
 * not bring the token back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "foundation/text/credential_mask.h"

namespace kestrune {
namespace {

struct MaskCase {
    // Printed on failure only. The suite names its cases by index, because gtest test names cannot
    // hold blanks or commas.
    const char* name;
    std::string text;
    // Passed together with secret as the list of credentials; an empty entry masks nothing.
    std::string key;
    std::string secret;
    std::string masked;
};

class CredentialMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CredentialMask, HidesEveryCredentialWherever) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(mask_credentials(c.text, {c.key, c.secret}), c.masked) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialMask,
    ::testing::Values(
        MaskCase{"echoed headers", "Authorization: Bearer tok123\r\nAPCA-API-SECRET-KEY: s3cr3t", "tok123", "s3cr3t",
                 "Authorization: Bearer ***\r\nAPCA-API-SECRET-KEY: ***"},
        MaskCase{"repeated and adjacent", "tok123tok123 tok123", "tok123", "", "****** ***"},
        MaskCase{"one inside the other", "key=abcKEYdef", "KEY", "abcKEYdef", "key=***"},
        MaskCase{"no credential set", "nothing to hide", "", "", "nothing to hide"},
        MaskCase{"mask text is not taken for a credential", "x*x", "*", "", "x***x"},
        MaskCase{"empty text", "", "tok", "sec", ""},
        MaskCase{"first character as a JSON escape", R"({"message":"bad token \u0074ok123"})", "tok123", "",
                 R"({"message":"bad token ***"})"},
        MaskCase{"every character escaped, hex in either case", R"(x\u0074\u006F\u006b\u0031\u0032\u0033x)", "tok123",
                 "", "x***x"},
        MaskCase{"escaped solidus", R"("ab\/cd")", "ab/cd", "", R"("***")"},
        MaskCase{"escaped backslash and a raw one", R"(a\\b a\b)", R"(a\b)", "", "*** ***"},
        MaskCase{"surrogate pair and multibyte escapes", "k\\u20acy\\ud83d\\ude00!", "k\u20acy\U0001F600", "",
                 "***!"},
        MaskCase{"escapes that spell something else stay", R"(\u0041BC tok\u00 to\n)", "tok1", "to",
                 R"(\u0041BC ***k\u00 ***\n)"}),
    [](const auto& info) { return std::to_string(info.index); });

// What a reply reader decodes from a masked body holds no credential.
TEST(CredentialMaskJson, DecodedStringsOfAMaskedBodyHoldNoCredential) {
    const std::string token = "Fz9xQ2token";
    const std::string body = R"({"errors":{"error":["echo \u0046z9xQ2t\u006fken and \u0046\u007a9xQ2token"]}})";
    // The body spells the token with escapes only, so this first shows that parsing really yields
    // it; otherwise the search below would prove nothing.
    ASSERT_NE(nlohmann::json::parse(body).dump().find(token), std::string::npos);
    // Parsing throws if masking has cut an escape or a quote in half, so this line also checks
    // that the body stays well formed.
    const std::string decoded = nlohmann::json::parse(mask_credentials(body, {token})).dump();
    EXPECT_EQ(decoded.find(token), std::string::npos) << decoded;
    EXPECT_EQ(decoded, R"({"errors":{"error":["echo *** and ***"]}})");
}

}  // namespace
}  // namespace kestrune
