/*
 * Covers the licence agreement from its text to the stored proof that it was accepted. The
 * agreement text is hashed, the hash plus a line feed is what gets written to disk, and a later
 * start compares the first line of that file with the current hash. A changed text therefore asks
 * for acceptance again. The form tests cover the state behind the dialog, which leaves its open
 * state once and then keeps its outcome.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/storage/file_io.h"
#include "support/temp_dir.h"
#include "ui/agreement_acceptance.h"
#include "ui/agreement_form.h"
#include "ui/agreement_text.h"

namespace kestrune::ui {
namespace {

// Binary mode keeps the bytes as given; text mode on Windows would turn each "\n" into "\r\n" and
// spoil the line-ending cases.
void write_raw(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(AgreementHash, IsSixteenLowerCaseDigitsOfTheDeskBasis) {
    // Fixed values: a change here means every stored acceptance is void.
    EXPECT_EQ(agreement_hash_of(""), "6b65737472756e65");
    EXPECT_EQ(agreement_hash_of("a"), agreement_hash_of("a"));
    EXPECT_NE(agreement_hash_of("a"), agreement_hash_of("b"));
    const std::string hash = agreement_hash();
    ASSERT_EQ(hash.size(), 16U);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Ties the hash without arguments to the current text, so editing the agreement changes what a
    // stored file must hold.
    EXPECT_EQ(hash, agreement_hash_of(agreement_text()));
}

TEST(AgreementText, IsPlainTextWithLineFeeds) {
    const std::string_view text = agreement_text();
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("END USER LICENSE AGREEMENT"), std::string_view::npos);
}

TEST(AgreementAcceptance, FirstLineMatchesAfterTrailingCarriageReturnsAndBlanks) {
    const std::string hash = agreement_hash();
    std::string upper = hash;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The upper-case case below proves something only if the hash holds at least one letter; with
    // digits alone both strings would be equal.
    ASSERT_NE(upper, hash);
    struct Case {
        std::string stored;
        bool matches;
    };
    // Carriage returns, blanks and tabs are dropped only from the end of the first line, and later
    // lines are ignored. A leading blank, an empty first line, a missing or extra digit, or a NUL
    // in front makes the match fail.
    const std::vector<Case> cases = {
        {hash + "\n", true},
        {hash, true},
        {hash + "\r\n", true},
        {hash + "\r\r  \t\n", true},
        {hash + "\nsomething else\n", true},
        {upper + "\n", false},
        {" " + hash + "\n", false},
        {hash.substr(0, 15) + "\n", false},
        {hash + "0\n", false},
        {"\n" + hash + "\n", false},
        {"", false},
        {std::string("\0", 1) + hash, false},
        {std::string(100000, 'f'), false},
    };
    // The message shows at most 40 characters, which keeps the 100,000-character case from
    // flooding the output.
    for (const Case& c : cases) EXPECT_EQ(acceptance_matches(c.stored, hash), c.matches) << c.stored.substr(0, 40);
}

TEST(AgreementAcceptance, RecordedFileIsAcceptedAndAChangedOneIsNot) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "eula.accepted").string();
    EXPECT_FALSE(agreement_already_accepted(path));

    ASSERT_TRUE(record_agreement_acceptance(path).ok());
    Result<std::string> stored = read_whole_file(path);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), agreement_hash() + "\n");
    EXPECT_TRUE(agreement_already_accepted(path));

    write_raw(path, agreement_hash() + " \r\n");
    EXPECT_TRUE(agreement_already_accepted(path));
    write_raw(path, agreement_hash_of("an older agreement") + "\n");
    EXPECT_FALSE(agreement_already_accepted(path));
    // One mebibyte without a line feed: the whole file is a single first line, and it must be
    // refused.
    write_raw(path, std::string(1 << 20, 'a'));
    EXPECT_FALSE(agreement_already_accepted(path));

    // A folder in the file's place is neither accepted nor replaced.
    std::filesystem::remove(path);
    // The file has to be removed first, since a directory can't be created over it.
    std::filesystem::create_directory(path);
    EXPECT_FALSE(agreement_already_accepted(path));
    EXPECT_FALSE(record_agreement_acceptance(path).ok());
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(AgreementForm, AcceptWorksOnlyWhileTheBoxIsTicked) {
    AgreementForm form;
    EXPECT_FALSE(form.accept_enabled());
    EXPECT_FALSE(form.accept());  // Enter with the box clear does nothing
    EXPECT_EQ(form.outcome, AgreementOutcome::open);

    form.ticked = true;
    EXPECT_TRUE(form.accept_enabled());
    form.ticked = false;  // clearing the box disables ACCEPT again
    EXPECT_FALSE(form.accept_enabled());
    EXPECT_FALSE(form.accept());

    form.ticked = true;
    EXPECT_TRUE(form.accept());
    EXPECT_EQ(form.outcome, AgreementOutcome::accepted);
    // accept() returns true only for the step from open to accepted, so a caller can record the
    // acceptance on true without writing it twice.
    EXPECT_FALSE(form.accept());  // a second Enter writes nothing more
    form.decline();
    EXPECT_EQ(form.outcome, AgreementOutcome::accepted);
}

TEST(AgreementForm, ClosingCountsAsDeclining) {
    AgreementForm form;
    form.ticked = true;
    // The tick doesn't matter here: declining ends the form, and accept() then fails although the
    // box is still set.
    form.decline();
    EXPECT_EQ(form.outcome, AgreementOutcome::declined);
    EXPECT_FALSE(form.accept());
}

}  // namespace
}  // namespace kestrune::ui
