/*
 * Four threads append to one JSON lines file at once, and the read back must find each record
 * whole.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/file_io.h"
#include "support/temp_dir.h"

namespace {

TEST(JsonLines, ConcurrentAppendersNeverInterleave) {
    kestrune::testing::TempDir dir;
    std::string path = dir.str() + "/ghosts.jsonl";
    // Long lines make it likelier that an append split into several writes would be caught mixing
    // with another.
    std::string padding(3000, 'x');
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it; the path and padding
        // outlive the threads.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(kestrune::append_json_line(path, {{"t", t}, {"i", i}, {"pad", padding}}).ok);
            }
        });
    }
    // Reading must wait until the last append is done, or the count of 4 * 50 = 200 could fall
    // short.
    for (auto& writer : writers) writer.join();
    auto read = kestrune::read_json_lines(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->records.size(), 200u);
    EXPECT_EQ(read->skipped, 0u);
}

}  // namespace
