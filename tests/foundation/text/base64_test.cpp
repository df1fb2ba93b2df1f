/*
 * Holds the base64 encoder and decoder to fixed texts and to each other. Encoding is checked for
 * its padding and its two symbol characters, decoding for what it skips and for what it refuses. A
 * refused text gives an empty string, the same result as an empty input.
 */
#include "foundation/text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

struct EncodeCase {
    std::string bytes;
    std::string text;
};

// RFC 4648 section 10 test vectors.
TEST(Base64, EncodesTheRfcVectors) {
    const EncodeCase cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const EncodeCase& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // The lengths run 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they pass
    // through the three padding cases in turn.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string slice = bytes.substr(0, length);
        const std::string text = base64_encode(slice);
        // Each started group of three bytes takes four characters: 37 bytes give 39 / 3 * 4 = 52.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(base64_decode(text), slice);
    }
    // The byte fb begins with the bits 111110, which is 62 or '+'; ff begins with 111111, which is
    // 63 or '/'.
    EXPECT_NE(base64_encode("\xfb\xff").find('+'), std::string::npos);
    EXPECT_NE(base64_encode("\xff\xff").find('/'), std::string::npos);
}

struct DecodeCase {
    const char* name;
    std::string text;
    std::string bytes;
};

TEST(Base64, DecodesLenientlyButRefusesForeignCharacters) {
    const DecodeCase cases[] = {
        {"line break inside", "YW\r\nJj", "abc"},
        {"padding inside", "YW=Jj", "abc"},
        {"missing padding", "Zm8", "fo"},
        {"trailing blank", "YWJj ", ""},
        {"tab", "YW\tJj", ""},
        {"url-safe minus", "-_-_", ""},
        {"high byte", "YW\xc3\xa9Jj", ""},
        {"nul byte", std::string("YW\0Jj", 5), ""},
        {"only padding", "====", ""},
        {"single character", "Y", ""},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.name;
}

}  // namespace
}  // namespace kestrune
