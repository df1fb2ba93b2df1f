// A long the broker gives a negative cost basis: read at the basis's size,
// and named once for the read on the broker's channel.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "market/tradier/tradier_replies_account.h"

namespace kestrune {
namespace {

constexpr const char* kNamed = "negative cost basis";

// Returns the matching entries logged from index from onward; pass the size of a snapshot taken
// just before the read. The log is shared by the whole process, so searching all of it would pick
// up earlier reads.
std::vector<LogEntry> named_since(std::size_t from) {
    const std::vector<LogEntry> entries = Log::instance().snapshot();
    std::vector<LogEntry> named;
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (entries[i].text.find(kNamed) != std::string::npos) named.push_back(entries[i]);
    }
    return named;
}

struct BasisCase {
    const char* what;
    const char* positions;          // the elements of the reply's list
    std::vector<std::string> named;  // the symbols the one log line names
    double first_avg_price = 0;
};

// The average price is the size of the basis over the size of the quantity: -1000 over 10 gives
// 100. Only the longs with a negative basis are named; the short's -500 over -5 also gives 100
// without a log line, and zero shares give a price of 0.
TEST(TradierPositionsCostBasis, ANegativeBasisOfALongIsNamedOncePerRead) {
    const std::vector<BasisCase> cases = {
        {"a long at a negative basis", R"({"symbol":"AAPL","quantity":10,"cost_basis":-1000})", {"AAPL"}, 100},
        {"two of them", R"({"symbol":"AAPL","quantity":10,"cost_basis":-1000},)"
                        R"({"symbol":"MSFT","quantity":4,"cost_basis":-800})",
         {"AAPL", "MSFT"}, 100},
        {"a long at a positive basis", R"({"symbol":"AAPL","quantity":10,"cost_basis":1000})", {}, 100},
        {"a short, whose basis Tradier gives negative", R"({"symbol":"TSLA","quantity":-5,"cost_basis":-500})", {},
         100},
        {"no shares", R"({"symbol":"ZERO","quantity":0,"cost_basis":-10})", {}, 0},
    };
    for (const BasisCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = std::string(R"({"positions":{"position":[)") + c.positions + "]}}";
        // Reading the same reply twice shows that the line is logged per read, not once per
        // process. Two affected symbols still share one line.
        for (int read = 0; read < 2; ++read) {
            const std::size_t from = Log::instance().snapshot().size();
            const Result<std::vector<Position>> positions = parse_tradier_positions(body);
            ASSERT_TRUE(positions.ok()) << positions.error();
            EXPECT_DOUBLE_EQ(positions.value()[0].avg_price, c.first_avg_price);
            const std::vector<LogEntry> named = named_since(from);
            if (c.named.empty()) {
                // The streamed front() is evaluated only when the expectation fails, so it is not
                // reached on an empty list.
                EXPECT_TRUE(named.empty()) << named.front().text;
                continue;
            }
            ASSERT_EQ(named.size(), 1U) << "read " << read;
            EXPECT_EQ(named.front().channel, "TRADIER");
            for (const std::string& symbol : c.named) {
                EXPECT_NE(named.front().text.find(symbol), std::string::npos) << named.front().text;
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
