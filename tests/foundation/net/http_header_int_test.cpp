/*
 * Checks how http_header_int looks up a header by name and turns its text into an int, giving -1
 * when the header is missing or its text is not a whole decimal number.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/net/http_client.h"

namespace kestrune {
namespace {

struct HeaderCase {
    HttpHeaderLines headers;
    int expected;
};

class HttpHeaderInt : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HttpHeaderInt, ReadsTheNamedHeaderAsADecimal) {
    EXPECT_EQ(http_header_int(GetParam().headers, "X-Ratelimit-Available"), GetParam().expected);
}

// Numbers too large for an int stop at INT_MAX, up to 63 digits; a text of 64 digits gives -1
// instead. "-4" comes back as -4, so a caller must expect negative results other than -1. "57abc"
// and "5.5" are refused whole, not read up to the first odd character. The last case shows that a
// longer name starting with the wanted one is no match.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeaderInt,
    ::testing::Values(HeaderCase{{}, -1}, HeaderCase{{{"X-Ratelimit-Available", "57"}}, 57},
                      HeaderCase{{{"x-ratelimit-available", "57"}}, 57},
                      HeaderCase{{{"X-RATELIMIT-AVAILABLE", "0"}}, 0},
                      HeaderCase{{{"X-Ratelimit-Used", "3"}, {"X-Ratelimit-Available", "120"}}, 120},
                      HeaderCase{{{"X-Ratelimit-Available", "lots"}}, -1},
                      HeaderCase{{{"X-Ratelimit-Available", "57abc"}}, -1},
                      HeaderCase{{{"X-Ratelimit-Available", "5.5"}}, -1},
                      HeaderCase{{{"X-Ratelimit-Available", ""}}, -1},
                      HeaderCase{{{"X-Ratelimit-Available", "-"}}, -1},
                      HeaderCase{{{"X-Ratelimit-Available", "-4"}}, -4},
                      HeaderCase{{{"X-Ratelimit-Available", "99999999999"}}, INT_MAX},
                      HeaderCase{{{"X-Ratelimit-Available", std::string(63, '9')}}, INT_MAX},
                      HeaderCase{{{"X-Ratelimit-Available", std::string(64, '1')}}, -1},
                      HeaderCase{{{"X-Ratelimit-Available-Extra", "5"}}, -1}));

}  // namespace
}  // namespace kestrune
