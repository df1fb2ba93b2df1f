/*
 * Unpacks small tar.gz archives, built in memory from a list of members, and checks both what
 * extraction returns and what it leaves on disk. The fixture makes an empty stage folder inside a
 * temp folder and points extraction at it. Listings start at the temp folder, one level above the
 * stage, so a member that climbed out with .. would show up in them. The entry and size limits are
 * tried both past their value and exactly at it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/storage/data_folder.h"
#include "services/test_release.h"
#include "services/update_archive.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveMember;
using testing::file_member;
using testing::make_tar_gz;
using testing::TempDir;
using Kind = ArchiveMember::Kind;

class UpdateArchiveTest : public ::testing::Test {
protected:
    Result<std::vector<std::string>> unpack(const std::vector<ArchiveMember>& members, ArchiveBounds bounds = {}) {
        return extract_update_archive(make_tar_gz(members), into(), bounds);
    }
    // The trailing slash matters: tests append member names straight to this string.
    std::string into() const { return (temp.path() / "stage").string() + "/"; }
    // Every path below the temp folder, stage folder included, relative to it.
    std::vector<std::string> everything() const {
        std::vector<std::string> found;
        // The walk starts above the stage, so "../evil" written from the stage would be listed as
        // "evil".
        for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
            found.push_back(fs::relative(entry.path(), temp.path()).string());
        }
        // Directory iteration has no fixed order, so the names are sorted before tests compare
        // them with a literal list.
        std::sort(found.begin(), found.end());
        return found;
    }

    void SetUp() override { fs::create_directory(temp.path() / "stage"); }

    TempDir temp;
};

TEST_F(UpdateArchiveTest, FilesAndFoldersComeOutWithTheirExecuteBits) {
    // The folder entry is not in the returned list, and the leading "./" is dropped from the
    // names. share/ has no entry of its own, so extraction has to create it for readme.txt.
    const Result<std::vector<std::string>> files =
        unpack({{"KestruneVaxel/", "", Kind::folder, 0755}, file_member("KestruneVaxel/kestrune", "ELF", 0755),
                file_member("./KestruneVaxel/share/readme.txt", "hello", 0666)});
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_EQ(files.value(), (std::vector<std::string>{"KestruneVaxel/kestrune", "KestruneVaxel/share/readme.txt"}));
    EXPECT_EQ(read_file_text(into() + "KestruneVaxel/share/readme.txt"), "hello");
    struct stat info {};
    ASSERT_EQ(::stat((into() + "KestruneVaxel/kestrune").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755U);
    ASSERT_EQ(::stat((into() + "KestruneVaxel/share/readme.txt").c_str(), &info), 0);
    // The member asks for 0666 and comes out as 0644, while the program above keeps its 0755.
    EXPECT_EQ(info.st_mode & 0777, 0644U) << "nothing is left writable by others";
}

struct UnsafeCase {
    const char* label;
    ArchiveMember member;
};

class UnsafeMemberTable : public UpdateArchiveTest, public ::testing::WithParamInterface<UnsafeCase> {};

// The bad member sits between two good ones. The first stays in the stage and "after" is never
// written, so extraction stops at the refusal and clearing the stage is left to the caller. In the
// "twice" case the bad member is the second "kestrune".
TEST_P(UnsafeMemberTable, IsRefusedAndNothingLandsOutsideTheStage) {
    const Result<std::vector<std::string>> files =
        unpack({file_member("kestrune", "ELF", 0755), GetParam().member, file_member("after", "x")});
    ASSERT_FALSE(files.ok()) << GetParam().label;
    EXPECT_NE(files.error().find("The update archive holds an unsafe entry"), std::string::npos) << files.error();
    EXPECT_NE(files.error().find("Nothing was replaced."), std::string::npos);
    // Only the stage and the member before the bad one exist.
    EXPECT_EQ(everything(), (std::vector<std::string>{"stage", "stage/kestrune"})) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Members, UnsafeMemberTable,
    ::testing::Values(UnsafeCase{"parent", file_member("../evil", "x")},
                      UnsafeCase{"nested parent", file_member("bin/../../evil", "x")},
                      UnsafeCase{"absolute", file_member("/tmp/evil", "x")},
                      UnsafeCase{"symlink", {"lib", "/etc", Kind::symlink, 0777}},
                      UnsafeCase{"relative symlink", {"bin/up", "../..", Kind::symlink, 0777}},
                      UnsafeCase{"hardlink", {"passwd", "/etc/passwd", Kind::hardlink, 0644}},
                      UnsafeCase{"fifo", {"pipe", "", Kind::fifo, 0644}},
                      UnsafeCase{"twice", file_member("kestrune", "again", 0755)}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "nested
        // parent" becomes "nested_parent".
        std::string name = info.param.label;
        for (char& c : name) c = c == ' ' ? '_' : c;
        return name;
    });

// Two dots are refused only as a whole path part: "a..b/c" passes and "a/.." does not. Names that
// come down to the stage folder itself, such as "." and "./", are refused too.
TEST_F(UpdateArchiveTest, MemberNamesAreCheckedBeforeAnyPathIsMade) {
    EXPECT_TRUE(is_safe_member_name("kestrune"));
    EXPECT_TRUE(is_safe_member_name("./a/b"));
    EXPECT_TRUE(is_safe_member_name("a..b/c"));
    EXPECT_FALSE(is_safe_member_name(""));
    EXPECT_FALSE(is_safe_member_name("."));
    EXPECT_FALSE(is_safe_member_name("./"));
    EXPECT_FALSE(is_safe_member_name(".."));
    EXPECT_FALSE(is_safe_member_name("a/.."));
    EXPECT_FALSE(is_safe_member_name("/kestrune"));
}

TEST_F(UpdateArchiveTest, TooManyMembersAreRefused) {
    std::vector<ArchiveMember> members;
    for (int i = 0; i < 6; ++i) members.push_back(file_member("f" + std::to_string(i), "x"));
    ArchiveBounds bounds;
    bounds.max_entries = 5;
    const Result<std::vector<std::string>> files = unpack(members, bounds);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), "The update archive holds too many files. Nothing was replaced.");
    // Five members are left, exactly max_entries, so the limit itself is allowed. They go into a
    // second folder because the refused attempt may have left files in the stage, and a name that
    // is already there could fail for another reason.
    members.pop_back();
    fs::create_directory(temp.path() / "second");
    EXPECT_TRUE(extract_update_archive(make_tar_gz(members), (temp.path() / "second").string() + "/", bounds).ok());
}

TEST_F(UpdateArchiveTest, TheUnpackedSizeIsBounded) {
    ArchiveBounds bounds;
    bounds.max_bytes = 10000;
    const std::string zeros(6000, '\0');  // compresses to almost nothing
    // The limit counts unpacked bytes over the whole archive: 6000 + 6000 = 12000 is over 10000,
    // though neither file is too large alone.
    Result<std::vector<std::string>> files = unpack({file_member("a", zeros), file_member("b", zeros)}, bounds);
    ASSERT_FALSE(files.ok());
    EXPECT_EQ(files.error(), "The update archive unpacks to more than its size limit. Nothing was replaced.");
    // Start again from an empty stage, so leftovers of the refused attempt cannot affect the next
    // one.
    fs::remove_all(temp.path() / "stage");
    fs::create_directory(temp.path() / "stage");
    // 6000 + 4000 = 10000 meets the limit exactly and passes.
    files = unpack({file_member("a", zeros), file_member("b", std::string(4000, '\0'))}, bounds);
    EXPECT_TRUE(files.ok()) << files.error();
}

TEST_F(UpdateArchiveTest, BytesThatAreNoTarGzAreRefused) {
    for (const std::string& junk : {std::string("PK\x03\x04 not a tarball"),
                                    testing::incompressible_bytes(100000)}) {
        const Result<std::vector<std::string>> files = extract_update_archive(junk, into());
        EXPECT_FALSE(files.ok());
    }
    // Bytes that do not compress keep the archive near 50000 bytes, so cutting it in half loses
    // part of the file's content and not just padding at the end.
    std::string truncated = make_tar_gz({file_member("kestrune", testing::incompressible_bytes(50000), 0755)});
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(extract_update_archive(truncated, into()).ok());
}

}  // namespace
}  // namespace kestrune
