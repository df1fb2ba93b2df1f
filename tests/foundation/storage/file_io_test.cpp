/*
 * Checks the file functions that the desk's stored data goes through: replacing a whole file,
 * appending JSON lines, reading both back and clearing leftovers of interrupted writes. Most tests
 * set up a bad state on disk, run one call, and then look at both the returned status and the
 * files. Three rules run through them: a failed write leaves the old content alone, a damaged line
 * costs only itself, and writers refuse to touch anything that is not a regular file.
 */
#include "foundation/storage/file_io.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <gtest/gtest.h>

#include "foundation/storage/data_folder.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempDir;

TEST(WriteFileAtomic, ReplacesTheWholeContentAndLeavesNoTemporaryFile) {
    TempDir dir;
    std::string path = dir.str() + "/paper_book.json";
    ASSERT_TRUE(kestrune::write_file_atomic(path, "a much longer first version").ok());
    ASSERT_TRUE(kestrune::write_file_atomic(path, "second").ok());
    EXPECT_EQ(kestrune::read_file_text(path), "second");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteFileAtomic, OldFileStaysWholeWhenTheTemporaryCannotBeWritten) {
    TempDir dir;
    std::string path = dir.str() + "/settings.json";
    ASSERT_TRUE(kestrune::write_file_atomic(path, "old").ok());
    kestrune::Status status;
    {
        // The limit of 4 is below the 28 bytes of the new text, so the write breaks off partway.
        // The inner block ends the limit before the checks run.
        kestrune::testing::FileSizeLimit full(4);  // a full disk
        status = kestrune::write_file_atomic(path, "a new text that does not fit");
    }
    EXPECT_FALSE(status.ok());
    // The message names the staging file, which shows that the write failed there and not in
    // settings.json.
    EXPECT_NE(status.message().find(".tmp-"), std::string::npos) << status.message();
    EXPECT_EQ(kestrune::read_file_text(path), "old");
    // Counts all entries of the folder, because the staging name has a part that the test cannot
    // know in advance. The one entry left is settings.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the staging file is gone";
}

TEST(WriteFileAtomic, AStagingLeftoverOfTheOldFixedNameIsNoObstacle) {
    TempDir dir;
    std::string path = dir.str() + "/settings.json";
    // Puts a folder with content at the name path + .tmp. It could be neither opened for writing
    // nor replaced by a file, so the write succeeds only if it stages under another name.
    fs::create_directories(path + ".tmp/blocker");
    EXPECT_TRUE(kestrune::write_file_atomic(path, "new").ok());
    EXPECT_EQ(kestrune::read_file_text(path), "new");
}

TEST(WriteFileAtomic, NothingIsLeftBehindWhenTheRenameCannotHappen) {
    TempDir dir;
    std::string path = dir.str() + "/calibration";
    fs::create_directories(path + "/keep");  // a non-empty folder cannot be replaced by a file
    auto status = kestrune::write_file_atomic(path, "new");
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(fs::is_directory(path + "/keep"));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(WriteFileAtomic, MissingFolderIsAnError) {
    TempDir dir;
    EXPECT_FALSE(kestrune::write_file_atomic(dir.str() + "/no/such/file", "x").ok());
}

TEST(WriteFileAtomic, NewFileGetsTheRequestedPermissions) {
    TempDir dir;
    std::string path = dir.str() + "/secret.key";
    ASSERT_TRUE(kestrune::write_file_atomic(path, "k", 0600).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JsonLines, AppendedRecordsReadBackInOrder) {
    TempDir dir;
    std::string path = dir.str() + "/day_trades.jsonl";
    ASSERT_TRUE(kestrune::append_json_line(path, {{"sym", "SPY"}, {"qty", 3}}).ok());
    // The byte 0xff is not valid UTF-8, and the JSON library throws on such text by default when
    // writing it out. The record has to be kept with U+FFFD, the bytes EF BF BD, in its place.
    ASSERT_TRUE(kestrune::append_json_line(path, {{"sym", std::string("bad\xff", 4)}}).ok());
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
    // Holds two whole records, the second ended by CR LF, then a blank line and a line cut off
    // without a newline. The blank line does not count as skipped, so the count is 1.
    std::ofstream(path) << "{\"n\":1}\n{\"n\":2}\r\n\n{\"n\":3,\"sy";
    auto torn = kestrune::read_json_lines(path);
    ASSERT_TRUE(torn.ok());
    ASSERT_EQ(torn->records.size(), 2u);
    EXPECT_EQ(torn->records[1]["n"], 2);
    EXPECT_EQ(torn->skipped, 1u);

    // The file ends in the middle of a line. The append must start a new line first, or record 4
    // would be glued to the torn one and both would be lost.
    ASSERT_TRUE(kestrune::append_json_line(path, {{"n", 4}}).ok());
    auto after = kestrune::read_json_lines(path);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->records.size(), 3u);
    EXPECT_EQ(after->records[2]["n"], 4);
}

TEST(JsonLines, MissingFileIsEmptyAndAFolderIsAnError) {
    TempDir dir;
    auto missing = kestrune::read_json_lines(dir.str() + "/none.jsonl");
    // A missing file is a success with no records, so callers need no check of their own before
    // the first append.
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->records.empty());
    EXPECT_FALSE(kestrune::read_json_lines(dir.str()).ok());
}

TEST(JsonLines, ALineWithANewlineIsRefused) {
    TempDir dir;
    std::string path = dir.str() + "/x.jsonl";
    EXPECT_FALSE(kestrune::append_line(path, "{}\n{}").ok());
    // The file may have been created empty or not at all; both are fine as long as no byte was
    // written.
    EXPECT_FALSE(fs::exists(path) && fs::file_size(path) > 0);
}

// Several lines go in one write: all in order, each on a line of its own
// after a torn one, and none at all when one of them holds a newline.
TEST(JsonLines, SeveralLinesGoInTogether) {
    TempDir dir;
    const std::string path = dir.str() + "/x.jsonl";
    {
        // The inner block closes the stream, so the bytes are in the file before the append looks
        // at its end.
        std::ofstream torn(path, std::ios::binary);
        torn << "{\"n\":1}\n{\"n\":";
    }
    // The good line comes first on purpose. All lines must be checked before any is written, or it
    // would already be in the file when the second one is refused.
    const std::array<std::string_view, 2> refused{R"({"n":2})", "{}\n{}"};
    EXPECT_FALSE(kestrune::append_lines(path, refused).ok());
    // The first line takes 8 bytes with its newline and the torn rest takes 5, which makes 13.
    EXPECT_EQ(fs::file_size(path), 13u) << "nothing of a refused batch";
    const std::array<std::string_view, 2> lines{R"({"n":2})", R"({"n":3})"};
    ASSERT_TRUE(kestrune::append_lines(path, lines).ok());
    const auto read = kestrune::read_json_lines(path);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->records.size(), 3u);
    EXPECT_EQ(read->records[1]["n"], 2);
    EXPECT_EQ(read->records[2]["n"], 3);
    // Record 1 and both new lines are read; the one skipped line is the torn one, now ended by a
    // newline.
    EXPECT_EQ(read->skipped, 1u);
}

enum class Odd { link, dangling_link, fifo, folder };

const char* odd_name(Odd odd) {
    switch (odd) {
        case Odd::link: return "link";
        case Odd::dangling_link: return "dangling link";
        case Odd::fifo: return "FIFO";
        case Odd::folder: return "folder";
    }
    // Reached only for a value outside the enumerators; it gives the function a result on that
    // path too.
    return "";
}

// Puts the odd thing at path; a link points at target, which holds
// "untouched" when it is not dangling.
void put_odd(const std::string& path, Odd odd, const std::string& target) {
    switch (odd) {
        case Odd::link:
            std::ofstream(target) << "untouched";
            fs::create_symlink(target, path);
            return;
        case Odd::dangling_link: fs::create_symlink(target, path); return;
        // A failed ASSERT returns from this helper only, not from the test that called it. It also
        // needs a function that returns void.
        case Odd::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); return;
        case Odd::folder: fs::create_directory(path); return;
    }
}

TEST(OddFiles, WritersRefuseAnythingButARegularFileAndWriteNothingThroughIt) {
    // Four kinds with two ways of writing make eight cases. Each gets a folder of its own, so
    // nothing left by one can affect the next.
    for (Odd odd : {Odd::link, Odd::dangling_link, Odd::fifo, Odd::folder}) {
        for (bool whole_file : {true, false}) {
            SCOPED_TRACE(std::string(odd_name(odd)) + (whole_file ? ", whole-file write" : ", append"));
            TempDir dir;
            const std::string path = dir.str() + "/day_trades.jsonl";
            const std::string target = dir.str() + "/target";
            put_odd(path, odd, target);
            const kestrune::Status status = whole_file ? kestrune::write_file_atomic(path, "{}\n")
                                                       : kestrune::append_line(path, "{}");
            EXPECT_FALSE(status.ok());
            // symlink_status looks at the entry itself. A check that follows links would see the
            // regular target and miss whether the link is still there.
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << "left in place";
            if (odd == Odd::link) {
                EXPECT_EQ(kestrune::read_file_text(target), "untouched");
            }
            if (odd == Odd::dangling_link) {
                EXPECT_FALSE(fs::exists(target)) << "created through the link";
            }
        }
    }
}

TEST(OddFiles, ReadersOfTheDesksOwnFilesRefuseLinks) {
    TempDir dir;
    const std::string target = dir.str() + "/target";
    std::ofstream(target) << "{\"n\":1}\n";
    fs::create_symlink(target, dir.str() + "/linked");
    EXPECT_FALSE(kestrune::read_json_lines(dir.str() + "/linked").ok());
    EXPECT_FALSE(kestrune::read_json_file(dir.str() + "/linked").ok());
    // read_whole_file follows links, unlike the two readers above.
    EXPECT_TRUE(kestrune::read_whole_file(dir.str() + "/linked").ok()) << "settings beside the program may be links";
}

TEST(AppendLine, ANewFileGetsTheRequestedPermissions) {
    TempDir dir;
    const std::string path = dir.str() + "/equity_live.jsonl";
    ASSERT_TRUE(kestrune::append_line(path, "{}", 0600).ok());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(JsonLines, AnOverlongLineIsSkippedAndTheRestRead) {
    TempDir dir;
    const std::string path = dir.str() + "/paper_blotter.jsonl";
    // The padding alone is as long as the limit, so the JSON around it takes the line over. The
    // last line has no newline and still counts, because it is whole.
    std::ofstream(path) << "{\"n\":1}\n{\"pad\":\"" << std::string(kestrune::kMaxJsonLineBytes, 'x')
                        << "\"}\n{\"n\":3}";
    auto read = kestrune::read_json_lines(path);
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->records.size(), 2u);
    EXPECT_EQ(read->records[1]["n"], 3);
    EXPECT_EQ(read->skipped, 1u);
}

TEST(ReadJsonFile, RefusesHugeDeepAndBrokenFilesAndTellsAMissingOne) {
    TempDir dir;
    const std::string path = dir.str() + "/paper_book.json";
    EXPECT_EQ(kestrune::read_json_file(path).code(), kestrune::ErrorCode::not_found);
    std::ofstream(path) << "{}";
    // Growing the file to one byte over the limit takes almost no disk space.
    fs::resize_file(path, kestrune::kMaxJsonFileBytes + 1);  // sparse
    EXPECT_FALSE(kestrune::read_json_file(path).ok());
    // The brackets are balanced, so this is well-formed JSON, but it is nested 100000 deep.
    // Opening the stream truncates the file, so the huge size from the step before is gone.
    std::ofstream(path) << std::string(100000, '[') << std::string(100000, ']');
    EXPECT_FALSE(kestrune::read_json_file(path).ok());
    std::ofstream(path) << "{\"cash\": 1";
    // Text that is cut short gives failed, while an absent file gives not_found. Callers can
    // therefore tell damage from a first start.
    EXPECT_EQ(kestrune::read_json_file(path).code(), kestrune::ErrorCode::failed);
    std::ofstream(path) << "{\"cash\": 1}";
    EXPECT_TRUE(kestrune::read_json_file(path).ok());
}

TEST(StagingFiles, StartUpRemovesWhatInterruptedWritesLeftAndNothingElse) {
    TempDir dir;
    // These show the three shapes that are removed: a name ending in .tmp, one ending in .tmp-
    // with six letters or digits, and secret.key with a dot and six letters or digits.
    const char* stale[] = {"paper_book.json.tmp-Ab3dE9", "settings.json.tmp", "secret.key.x1Y2z3",
                           "secret.key.tmp-QwErTy"};
    // Near misses that must stay: short has five characters instead of six, and ab$d3f has six but
    // one is neither a letter nor a digit. The dated .bad- copy is a kept file, not a leftover.
    const char* kept[] = {"paper_book.json", "secret.key", "secret.key.bad-2025-01-14T15:31:07Z",
                          "settings.json.tmp-short", "notes.tmp-ab$d3f"};
    for (const char* name : stale) std::ofstream(dir.path() / name) << "x";
    for (const char* name : kept) std::ofstream(dir.path() / name) << "x";
    // The name fits the pattern, but only files are removed, so the folder must still be there
    // afterwards.
    fs::create_directory(dir.path() / "folder.tmp-ABCDEF");
    std::vector<std::string> removed = kestrune::remove_stale_staging_files(dir.str());
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{"paper_book.json.tmp-Ab3dE9", "secret.key.tmp-QwErTy",
                                                 "secret.key.x1Y2z3", "settings.json.tmp"}));
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder.tmp-ABCDEF"));
}

}  // namespace
