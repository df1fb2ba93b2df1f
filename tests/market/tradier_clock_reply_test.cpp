/*
 * Checks that parse_tradier_clock turns a reply body into a MarketClock whatever the body holds.
 * Fields are read from the "clock" object, or from the root when there is no such object, and each
 * falls back on its own: state to "unknown", texts to empty, timestamp to 0.
 */
#include "market/tradier/tradier_clock_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kestrune {
namespace {

struct ClockCase {
    const char* name;
    std::string body;
    const char* state;
    const char* date;
    std::int64_t timestamp;
};

TEST(ParseTradierClock, ReadsWhatItCanAndNeverThrows) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Fractions are cut toward zero, so -2.7 gives -2. Values beyond 64-bit signed range, such as
    // 1e300 or 2^64 - 1, stop at the maximum, since converting such a double directly is undefined
    // in C++. A number sent as text is not converted and gives 0.
    const ClockCase cases[] = {
        {"wrapped", R"({"clock":{"date":"2024-06-10","state":"open","timestamp":1718027400}})", "open", "2024-06-10",
         1718027400},
        {"at the root", R"({"state":"closed","date":"2024-06-09","timestamp":5})", "closed", "2024-06-09", 5},
        {"fraction truncated", R"({"clock":{"state":"open","timestamp":1718027400.9}})", "open", "", 1718027400},
        {"negative fraction toward zero", R"({"clock":{"state":"open","timestamp":-2.7}})", "open", "", -2},
        {"huge float saturates", R"({"clock":{"state":"open","timestamp":1e300}})", "open", "", max},
        {"huge integer saturates", R"({"clock":{"state":"open","timestamp":18446744073709551615}})", "open", "",
         max},
        {"timestamp as text", R"({"clock":{"state":"open","timestamp":"1718027400"}})", "open", "", 0},
        {"state of the wrong kind", R"({"clock":{"state":3,"date":"2024-06-10"}})", "unknown", "2024-06-10", 0},
        {"empty state", R"({"clock":{"state":""}})", "unknown", "", 0},
        {"clock not an object", R"({"clock":"closed","state":"open"})", "open", "", 0},
        {"empty body", "", "unknown", "", 0},
        {"not JSON", "<html>", "unknown", "", 0},
        {"truncated", R"({"clock":{"state":"op)", "unknown", "", 0},
        {"array", "[1,2]", "unknown", "", 0},
        {"null", "null", "unknown", "", 0},
    };
    // A throw from any row would end the test, which is how the broken bodies prove that parsing
    // does not throw.
    for (const auto& c : cases) {
        const MarketClock clock = parse_tradier_clock(c.body);
        EXPECT_EQ(clock.state, c.state) << c.name;
        EXPECT_EQ(clock.date, c.date) << c.name;
        EXPECT_EQ(clock.timestamp, c.timestamp) << c.name;
    }
}

TEST(ParseTradierClock, CopiesTheNextChange) {
    const MarketClock clock =
        parse_tradier_clock(R"({"clock":{"state":"open","next_state":"postmarket","next_change":"16:00"}})");
    EXPECT_EQ(clock.next_state, "postmarket");
    EXPECT_EQ(clock.next_change, "16:00");
}

}  // namespace
}  // namespace kestrune
