/*
 * Exercises file storage on real temporary folders: whole-file replacement through a sibling .tmp
 * file, and JSON lines files that grow by appending. The replacement tests block one stage at a
 * time and check that the old content survives or no temporary remains. The JSON lines tests check
 * that a damaged or missing file still reads and that bad input cannot break the line format.
 */
#include "foundation/file_io.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/data_folder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempDir;

TEST(WriteFileAtomic, ReplacesTheWholeContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    std::string path = dir.str() + "/paper_book.json";
    ASSERT_TRUE(kestrune::write_file_atomic(path, "a much longer first version").ok);
    // The second text is shorter on purpose: overwriting in place would leave the tail of the
    // first behind.
    ASSERT_TRUE(kestrune::write_file_atomic(path, "second").ok);
    EXPECT_EQ(kestrune::read_file_text(path), "second");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteFileAtomic, OldFileStaysWholeWhenTheTemporaryCannotBeWritten) {
    TempDir dir;
    std::string path = dir.str() + "/settings.json";
    ASSERT_TRUE(kestrune::write_file_atomic(path, "old").ok);
    fs::create_directories(path + ".tmp/blocker");  // a folder in the way of the temporary file
    auto status = kestrune::write_file_atomic(path, "new");
    EXPECT_FALSE(status.ok);
    // The error must name the temporary path, since that is where the write failed.
    EXPECT_NE(status.message.find(".tmp"), std::string::npos) << status.message;
    EXPECT_EQ(kestrune::read_file_text(path), "old");
}

TEST(WriteFileAtomic, NothingIsLeftBehindWhenTheRenameCannotHappen) {
    TempDir dir;
    std::string path = dir.str() + "/calibration";
    fs::create_directories(path + "/keep");  // a non-empty folder cannot be replaced by a file
    auto status = kestrune::write_file_atomic(path, "new");
    EXPECT_FALSE(status.ok);
    EXPECT_TRUE(fs::is_directory(path + "/keep"));
    // Here the temporary file can be written and only the last step fails, so it has to be removed
    // on that path too.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteFileAtomic, MissingFolderIsAnError) {
    TempDir dir;
    EXPECT_FALSE(kestrune::write_file_atomic(dir.str() + "/no/such/file", "x").ok);
}

TEST(WriteFileAtomic, NewFileGetsTheRequestedPermissions) {
    TempDir dir;
    std::string path = dir.str() + "/secret.key";
    ASSERT_TRUE(kestrune::write_file_atomic(path, "k", 0600).ok);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JsonLines, AppendedRecordsReadBackInOrder) {
    TempDir dir;
    std::string path = dir.str() + "/day_trades.jsonl";
    ASSERT_TRUE(kestrune::append_json_line(path, {{"sym", "SPY"}, {"qty", 3}}).ok);
    // The byte 0xFF is not valid UTF-8, which the JSON library by default refuses to serialise
    // with an exception. The append must succeed and store U+FFFD, the bytes EF BF BD, in its
    // place.
    ASSERT_TRUE(kestrune::append_json_line(path, {{"sym", std::string("bad\xff", 4)}}).ok);
    auto read = kestrune::read_json_lines(path);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->records.size(), 2u);
    EXPECT_EQ(read->records[0]["qty"], 3);
    EXPECT_EQ(read->records[1]["sym"], "bad\xEF\xBF\xBD");
    EXPECT_EQ(read->skipped, 0u);
}

TEST(JsonLines, TornLastLineIsSkippedAndTheNextAppendStaysReadable) {
    TempDir dir;
    std::string path = dir.str() + "/paper_blotter.jsonl";
    // The unnamed stream closes at the end of the statement, so the data is on file before the
    // read. The CRLF line must parse, the blank line is not counted as skipped, and the cut-off
    // record is.
    std::ofstream(path) << "{\"n\":1}\n{\"n\":2}\r\n\n{\"n\":3,\"sy";
    auto torn = kestrune::read_json_lines(path);
    ASSERT_TRUE(torn.ok());
    ASSERT_EQ(torn->records.size(), 2u);
    EXPECT_EQ(torn->records[1]["n"], 2);
    EXPECT_EQ(torn->skipped, 1u);

    // The append has to begin on a new line; joined to the torn text, record 4 would be lost with
    // it.
    ASSERT_TRUE(kestrune::append_json_line(path, {{"n", 4}}).ok);
    auto after = kestrune::read_json_lines(path);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->records.size(), 3u);
    EXPECT_EQ(after->records[2]["n"], 4);
}

TEST(JsonLines, MissingFileIsEmptyAndAFolderIsAnError) {
    TempDir dir;
    auto missing = kestrune::read_json_lines(dir.str() + "/none.jsonl");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->records.empty());
    EXPECT_FALSE(kestrune::read_json_lines(dir.str()).ok());
}

TEST(JsonLines, ALineWithANewlineIsRefused) {
    TempDir dir;
    std::string path = dir.str() + "/x.jsonl";
    EXPECT_FALSE(kestrune::append_line(path, "{}\n{}").ok);
    // Creating an empty file is acceptable, but no part of the refused text may be written.
    EXPECT_FALSE(fs::exists(path) && fs::file_size(path) > 0);
}

}  // namespace
