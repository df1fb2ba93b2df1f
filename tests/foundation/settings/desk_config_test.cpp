/*
 * Checks how a desk record and its four book records are read from JSON, compared, and saved to
 * disk. The DeskConfigJson tests work in memory, while the DeskConfigFiles tests save into a
 * temporary folder with a fixed clock, which makes the names of files kept aside predictable. Two
 * rules run through the saves: credentials stay out of the written text, and a failed save leaves
 * the earlier file as it was. A file that cannot be read as settings is moved out of the way
 * before a new one takes its place, so its content is not lost.
 */
#include "foundation/settings/desk_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The keys under "books" in the JSON form.
const char* const kBookNames[] = {"swing_long", "swing_short", "day_long", "day_short"};

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened yields empty
// text rather than an exception.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // a test goes on to load or save the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A configuration as loading leaves it (sanitised), with credentials set.
DeskConfig config_with_credentials() {
    // Going through the loader settles the records just as a later re-read will; the round trip in
    // the save test compares the two.
    DeskConfig config = desk_config_from_json(json{{"books", json::object()}}).value();
    for (SettingsRecord* record : {&config.desk, &config.swing_long, &config.swing_short, &config.day_long,
                                   &config.day_short}) {
        record->tradier_token = "tradier-token-for-tests";
        record->alpaca_key = "alpaca-key-for-tests";
        record->alpaca_secret = "alpaca-secret-for-tests";
    }
    // Different scores for the desk and day_long, so a re-read that mixed them up would be
    // noticed.
    config.desk.min_score = 66;
    config.day_long.min_score = 77;
    config.books_configured = true;
    return config;
}

// The directory is declared before the data folder that points into it, so it is created first and
// removed last. The clock stands still, which is why two files kept aside within one test compete
// for the same name.
class DeskConfigFiles : public ::testing::Test {
protected:
    testing::TempDir dir_;
    ScopedDataFolder folder_{dir_.str()};
    testing::FakeClock clock_{1'765'720'800'000};  // 2025-12-14T14:00:00Z
};

// A missing swing book copies the desk, but a missing day_short copies day_long when that is
// given: it ends with a score of 80 and QQQ, not with the desk's 65 and AAPL.
TEST(DeskConfigJson, PartialBooksFallBackToDeskAndDayLong) {
    const json value = {{"min_score", 65}, {"watchlist", {"AAPL"}},
                        {"books", {{"day_long", {{"min_score", 80}, {"watchlist", {"QQQ"}}}}}}};
    const Result<DeskConfig> config = desk_config_from_json(value);
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_TRUE(config->books_configured);
    EXPECT_TRUE(config->swing_long == config->desk);
    EXPECT_TRUE(config->swing_short == config->desk);
    EXPECT_EQ(config->day_long.min_score, 80.0);
    EXPECT_EQ(config->day_long.watchlist, std::vector<std::string>{"QQQ"});
    EXPECT_TRUE(config->day_short == config->day_long);
    EXPECT_EQ(config->desk.min_score, 65.0);
}

// A "books" member that is not an object counts as absent. Inside a proper object, a single book
// of the wrong type is skipped in the same way while its neighbours are still read.
TEST(DeskConfigJson, BooksThatAreNotObjectsAreIgnored) {
    for (const json& books : {json("x"), json::array(), json(nullptr)}) {
        const Result<DeskConfig> config = desk_config_from_json(json{{"min_score", 70}, {"books", books}});
        ASSERT_TRUE(config.ok());
        EXPECT_FALSE(config->books_configured);
        EXPECT_EQ(config->day_short.min_score, 70.0);
    }
    const Result<DeskConfig> config =
        desk_config_from_json(json{{"books", {{"swing_short", 5}, {"day_short", {{"min_score", 90}}}}}});
    ASSERT_TRUE(config.ok());
    EXPECT_TRUE(config->books_configured);
    EXPECT_TRUE(config->swing_short == config->desk);
    EXPECT_EQ(config->day_short.min_score, 90.0);
}

// A scoring weight of the wrong type is an error, not a value to skip, and inside one book it
// rejects the whole configuration instead of falling back to the desk.
TEST(DeskConfigJson, ABadBookFailsTheWholeConfiguration) {
    const json value = {{"books", {{"day_long", {{"SCORING_WEIGHTS", {{"TREND", "heavy"}}}}}}}};
    const Result<DeskConfig> config = desk_config_from_json(value);
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.error().find("type must be number, but is string"), std::string::npos);
}

// The fields set here split in two: the watchlist, enable_day_long, the dollar risk and scout_side
// reach the book, while enable_day_trading, enable_day_short, cash_account and min_score keep the
// book's own values.
TEST(DeskConfigJson, DeskWideFieldsAreCopiedOthersKept) {
    SettingsRecord desk;
    desk.watchlist = {"MSFT"};
    desk.enable_day_long = true;
    desk.enable_day_trading = false;
    desk.max_dollar_risk_pct = 2.5;
    desk.scout_side = "both";
    desk.enable_day_short = true;
    desk.cash_account = true;
    desk.min_score = 90;
    SettingsRecord book;
    copy_desk_wide_fields(book, desk);
    EXPECT_EQ(book.watchlist, desk.watchlist);
    EXPECT_TRUE(book.enable_day_long);
    EXPECT_TRUE(book.enable_day_trading);
    EXPECT_EQ(book.max_dollar_risk_pct, 2.5);
    EXPECT_EQ(book.scout_side, "both");
    EXPECT_FALSE(book.enable_day_short);
    EXPECT_FALSE(book.cash_account);
    EXPECT_EQ(book.min_score, 60.0);
}

TEST(DeskConfigJson, TextCarriesNoCredentials) {
    const std::string text = desk_config_json_text(config_with_credentials());
    // All three test credentials share this ending, so one search covers them in every record. The
    // next check rules out the protected form as well, which begins with dpapi:.
    EXPECT_EQ(text.find("-for-tests"), std::string::npos);
    EXPECT_EQ(text.find("dpapi:"), std::string::npos);
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed["tradier_token"], "");
    for (const char* name : kBookNames) EXPECT_EQ(parsed["books"][name]["alpaca_secret"], "") << name;
    // The text is compact. The check also relies on no string value in this configuration holding
    // a space.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
}

TEST(DeskConfigJson, InvalidUtf8IsReplacedNotThrown) {
    DeskConfig config;
    // The byte 0xFF cannot occur in UTF-8, and 0xC3 below opens a two-byte sequence that never
    // finishes. By default nlohmann's dump throws on both.
    config.desk.watchlist = {"SP\xffY"};
    config.day_long.playbook = "\xc3";
    std::string text;
    EXPECT_NO_THROW(text = desk_config_json_text(config));
    EXPECT_TRUE(json::accept(text));
}

// Credentials, the desk's own live_trading and books_configured do not count as differences. The
// same live_trading flag on a book does, as day_short shows below.
TEST(DeskConfigJson, CompareIgnoresCredentialsAndDeskLiveTradingOnly) {
    const DeskConfig a = config_with_credentials();
    DeskConfig b = a;
    b.desk.tradier_token = "other";
    b.swing_short.alpaca_secret = "other";
    b.desk.live_trading = true;
    b.books_configured = false;
    EXPECT_TRUE(same_desk_config(a, b));
    EXPECT_TRUE(same_settings(a.swing_short, b.swing_short));
    b.day_short.live_trading = true;
    EXPECT_FALSE(same_desk_config(a, b));
    DeskConfig c = a;
    c.swing_long.min_score = 61;
    EXPECT_FALSE(same_desk_config(a, c));

    SettingsRecord x;
    SettingsRecord y;
    y.alpaca_key = "other";
    EXPECT_TRUE(same_settings(x, y));
    y.min_rr = 3;
    EXPECT_FALSE(same_settings(x, y));
}

TEST_F(DeskConfigFiles, SaveWritesNoCredentialsSortedAndIndented) {
    const std::string path = (dir_.path() / "settings.json").string();
    ASSERT_TRUE(save_desk_config(path, config_with_credentials(), clock_).ok());
    const std::string text = read_text(path);
    EXPECT_EQ(text.find("-for-tests"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    // Keys are sorted by byte value, so upper-case names come before lower-case ones; this also
    // pins the two-space indent.
    EXPECT_TRUE(text.starts_with("{\n  \"MIN_COHERENCE_SCORE\""));
    const json saved = json::parse(text);
    for (const char* key : {"tradier_token", "alpaca_key", "alpaca_secret"}) {
        EXPECT_EQ(saved[key], "") << key;
        for (const char* book : kBookNames) EXPECT_EQ(saved["books"][book][key], "") << book << " " << key;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "secret.key")) << "saving empty credentials needs no key";

    const Result<DeskConfig> reread = read_desk_config_file(path);
    ASSERT_TRUE(reread.ok()) << reread.error();
    EXPECT_EQ(reread->day_long.min_score, 77.0);
    // Equal although the file holds empty credentials, because the comparison leaves them out.
    EXPECT_TRUE(same_desk_config(reread.value(), config_with_credentials()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
        << "no temporary or backup file is left";
}

TEST_F(DeskConfigFiles, FailedSaveLeavesThePreviousFileWhole) {
    const std::string path = (dir_.path() / "settings.json").string();
    ASSERT_TRUE(save_desk_config(path, DeskConfig{}, clock_).ok());
    const std::string before = read_text(path);
    // A link in the file's place, which no save replaces or writes through.
    fs::rename(path, path + ".real");
    fs::create_symlink(path + ".real", path);
    const SaveResult result = save_desk_config(path, config_with_credentials(), clock_);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Could not write " + path);
    // Reads through the link, so this is the content of the renamed original.
    EXPECT_EQ(read_text(path), before);

    // Saving does not create a missing parent folder; it reports the failure.
    const std::string nowhere = (dir_.path() / "missing" / "settings.json").string();
    EXPECT_EQ(save_desk_config(nowhere, DeskConfig{}, clock_).message(), "Could not write " + nowhere);
}

using testing::FileSizeLimit;

TEST_F(DeskConfigFiles, SaveThatBreaksOffCouldNotFinishWriting) {
    const std::string path = (dir_.path() / "settings.json").string();
    ASSERT_TRUE(save_desk_config(path, DeskConfig{}, clock_).ok());
    const std::string before = read_text(path);
    SaveResult result;
    {
        // The limit covers the save alone and ends with the block. Running out of room partway has
        // its own message, distinct from the one for a target that could not be written at all.
        FileSizeLimit limit(100);
        result = save_desk_config(path, config_with_credentials(), clock_);
    }
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Could not finish writing " + path);
    EXPECT_EQ(read_text(path), before);
}

TEST_F(DeskConfigFiles, UnreadableFileIsKeptAsideBeforeASave) {
    const fs::path path = dir_.path() / "settings.json";
    // Cut off in the middle of a string, as an interrupted write would leave it.
    const std::string broken = "{\"min_score\": 70, \"watchlist\": [\"AAP";
    write_text(path, broken);
    ASSERT_TRUE(save_desk_config(path.string(), DeskConfig{}, clock_).ok());
    const fs::path kept = dir_.path() / "settings.json.bad-2025-12-14T14:00:00Z";
    EXPECT_EQ(read_text(kept), broken);
    EXPECT_TRUE(read_desk_config_file(path.string()).ok());

    // The clock has not moved, so the plain name is taken; the second file gets the suffix -2 and
    // the first one kept stays intact.
    write_text(path, "garbage");
    ASSERT_TRUE(save_desk_config(path.string(), DeskConfig{}, clock_).ok());
    EXPECT_EQ(read_text(dir_.path() / "settings.json.bad-2025-12-14T14:00:00Z-2"), "garbage");
    EXPECT_EQ(read_text(kept), broken);

    bool logged = false;
    // The log is shared by the whole process, so the entry is searched for by its path, which lies
    // in this test's own folder.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        logged = logged || (entry.channel == "CONFIG" && entry.text.find(kept.string()) != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

TEST_F(DeskConfigFiles, ValidJsonThatIsNotSettingsIsKeptAsideBeforeASave) {
    const fs::path path = dir_.path() / "settings.json";
    // Balanced brackets make this valid JSON a million levels deep, so code that recurses once per
    // level risks running out of stack.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    for (const std::string& content : {std::string("[]"), deep}) {
        write_text(path, content);
        ASSERT_TRUE(save_desk_config(path.string(), DeskConfig{}, clock_).ok());
        EXPECT_TRUE(read_desk_config_file(path.string()).ok()) << "the save wrote real settings";
    }
    EXPECT_EQ(read_text(dir_.path() / "settings.json.bad-2025-12-14T14:00:00Z"), "[]");
    EXPECT_EQ(read_text(dir_.path() / "settings.json.bad-2025-12-14T14:00:00Z-2"), deep);
}

TEST_F(DeskConfigFiles, ReaderNeverBreaksOnBadFiles) {
    const fs::path path = dir_.path() / "settings.json";
    // The number 1e400 is beyond the range of a double, so it fails the file instead of becoming
    // infinity. One bad byte in a string or a null weight within a book is likewise enough to
    // refuse the whole file.
    const std::string bad_files[] = {
        "", "{", "[1, 2", "1e400", "{\"min_score\": 1e400}", "\xff\xfe\x00\x01", std::string(20000, '['),
        "{\"watchlist\": [\"\xff\"]}", "{\"books\": {\"day_long\": {\"SCORING_WEIGHTS\": {\"MACRO\": null}}}}",
        // Valid JSON that is not an object would load as the defaults and
        // then be saved over.
        "null", "[]", "42", "\"text\"", std::string(1'000'000, '[') + std::string(1'000'000, ']'),
    };
    for (const std::string& content : bad_files) {
        write_text(path, content);
        EXPECT_FALSE(read_desk_config_file(path.string()).ok()) << content.substr(0, 20);
    }
    // Only the first JSON value is read, so text after a complete object does no harm.
    for (const std::string content : {"{\"min_score\": 70} trailing text"}) {
        write_text(path, content);
        EXPECT_TRUE(read_desk_config_file(path.string()).ok()) << content;
    }
    EXPECT_EQ(read_desk_config_file((dir_.path() / "none.json").string()).error(),
              "Could not open " + (dir_.path() / "none.json").string());
}

}  // namespace
}  // namespace kestrune
