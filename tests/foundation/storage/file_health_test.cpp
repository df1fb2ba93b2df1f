/*
 * Checks that FileHealth logs changes of state and not each result: the first failure after a
 * success, and the first success after a failure. The tests pass results through note(), which
 * hands back the outcome it was given, and then count matching lines in the Log.
 */
#include "foundation/storage/file_health.h"

#include <gtest/gtest.h>

#include "foundation/log.h"

namespace kestrune {
namespace {

// Counts exact matches, since the test must tell one line from two and not merely find one.
std::size_t count(const std::string& text, std::int32_t level) {
    std::size_t found = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == "ENGINE" && entry.text == text && entry.level == level) ++found;
    }
    return found;
}

TEST(FileHealth, LogsTheFirstFailureAndTheFirstSuccessAfterIt) {
    FileHealth health("ENGINE", "Saving health_test.json");
    EXPECT_TRUE(health.ok());
    EXPECT_TRUE(health.note(Status::success()).ok());
    EXPECT_EQ(count("Saving health_test.json works again", kLogInfo), 0u) << "nothing had failed";

    EXPECT_FALSE(health.note(Status::failure("disk full")).ok());
    EXPECT_FALSE(health.note(Status::failure("disk still full")).ok());
    EXPECT_EQ(count("Saving health_test.json failed: disk full", kLogError), 1u);
    EXPECT_EQ(count("Saving health_test.json failed: disk still full", kLogError), 0u);
    EXPECT_FALSE(health.ok());
    // The second failure is not logged, yet it still replaces the stored problem text, so
    // problem() gives the latest reason.
    EXPECT_EQ(health.problem(), "disk still full");

    EXPECT_TRUE(health.note(Status::success()).ok());
    EXPECT_TRUE(health.note(Status::success()).ok());
    EXPECT_EQ(count("Saving health_test.json works again", kLogInfo), 1u);
    EXPECT_TRUE(health.ok());
    EXPECT_EQ(health.problem(), "");
}

}  // namespace
}  // namespace kestrune
