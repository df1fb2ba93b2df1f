/*
 * Runs several threads against one file to check that appended lines stay whole and that a
 * replaced file is never seen half written. The writers are joined before the results are judged,
 * so the final counts are stable.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "support/temp_dir.h"

namespace {

TEST(JsonLines, ConcurrentAppendersNeverInterleave) {
    kestrune::testing::TempDir dir;
    std::string path = dir.str() + "/ghosts.jsonl";
    // Long lines give a partial write or an overlap more room to show. Four threads with 50 lines
    // each must give 200 records and none skipped.
    std::string padding(3000, 'x');
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(kestrune::append_json_line(path, {{"t", t}, {"i", i}, {"pad", padding}}).ok());
            }
        });
    }
    for (auto& writer : writers) writer.join();
    auto read = kestrune::read_json_lines(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->records.size(), 200u);
    EXPECT_EQ(read->skipped, 0u);
}

// Two desks saving one file: each save stages under a name of its own, so a
// reader only ever sees one whole version.
TEST(WriteFileAtomic, ConcurrentWritersNeverTearTheFile) {
    kestrune::testing::TempDir dir;
    const std::string path = dir.str() + "/paper_book.json";
    // The lengths differ so that a mix shows: a short text written over the longer one in place
    // would leave a tail of the letter a.
    const std::string versions[] = {std::string(200000, 'a'), std::string(100000, 'b')};
    ASSERT_TRUE(kestrune::write_file_atomic(path, versions[0]).ok());
    std::atomic<int> torn{0};
    std::atomic<bool> done{false};
    {
        // Reads until done is set, which happens only after both writers have been joined. Leaving
        // the block joins this thread too, so torn no longer changes when it is checked.
        std::jthread reader([&] {
            while (!done.load()) {
                const auto text = kestrune::read_whole_file(path);
                if (!text.ok() || (text.value() != versions[0] && text.value() != versions[1])) ++torn;
            }
        });
        std::vector<std::jthread> writers;
        for (int t = 0; t < 2; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 40; ++i) EXPECT_TRUE(kestrune::write_file_atomic(path, versions[t]).ok());
            });
        }
        for (auto& writer : writers) writer.join();
        done = true;
    }
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
