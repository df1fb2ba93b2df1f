/*
 * Checks the in-memory log: when it trims, which data folder each entry is tagged with, and how
 * the helper functions reach the process-wide instance with their levels. The first two tests use
 * a local Log, so their counts are exact.
 */
#include "foundation/log.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/storage/data_folder.h"

namespace {

using kestrune::Log;

TEST(Log, TrimsToTheNewest1500OnlyPastTwoThousand) {
    Log log;
    for (int i = 0; i < 2000; ++i) log.append("T", std::to_string(i), kestrune::kLogInfo);
    auto full = log.snapshot();
    ASSERT_EQ(full.size(), 2000u);
    EXPECT_EQ(full.front().text, "0");

    log.append("T", "2000", kestrune::kLogError);
    auto trimmed = log.snapshot();
    ASSERT_EQ(trimmed.size(), 1500u);
    // Entry 2001 triggers the trim, and the newest 1500 of 0 to 2000 begin at 501.
    EXPECT_EQ(trimmed.front().text, "501");
    EXPECT_EQ(trimmed.back().text, "2000");
    EXPECT_EQ(trimmed.back().level, kestrune::kLogError);
    for (std::size_t i = 1; i < trimmed.size(); ++i) {
        ASSERT_EQ(std::stoi(trimmed[i].text), std::stoi(trimmed[i - 1].text) + 1) << "order kept";
    }
}

TEST(Log, EntriesCarryTheWritingThreadsFolder) {
    Log log;
    {
        // The folder applies only inside this block, and the entry keeps it after the block ends.
        kestrune::ScopedDataFolder desk2("/tmp/desk2/");
        log.append("ENGINE", "in desk two", kestrune::kLogInfo);
    }
    log.append("ENGINE", "default", kestrune::kLogInfo);
    auto entries = log.snapshot();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].folder, "/tmp/desk2/");
    EXPECT_EQ(entries[1].folder, kestrune::data_folder_tag());
    EXPECT_NE(entries[1].folder, "/tmp/desk2/");
}

TEST(Log, HelpersWriteToTheProcessLogWithTheirLevel) {
    // The process log may already hold entries from other tests, so positions are taken relative
    // to this count. It must stay low enough that two more entries cause no trim.
    auto before = Log::instance().snapshot().size();
    kestrune::log_info("CONFIG", "loaded");
    kestrune::log_error("CONFIG", "failed");
    auto entries = Log::instance().snapshot();
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries[before].channel, "CONFIG");
    EXPECT_EQ(entries[before].level, 0);
    EXPECT_EQ(entries[before + 1].text, "failed");
    EXPECT_EQ(entries[before + 1].level, 2);
    EXPECT_EQ(&Log::instance(), &Log::instance());
}

}  // namespace
