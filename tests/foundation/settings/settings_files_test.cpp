/*
 * Checks where settings are looked for and what a desk holds after loading. Each test lays out
 * files in a temporary tree shaped like an installed program, calls load_desk_config or one of the
 * functions beneath it, and inspects the result and the shared log. The first readable candidate
 * wins; books come from that file or, when it has none, from champion files, and the desk-wide
 * fields are then laid over each book. The token tests depend on whether a data folder override is
 * in force at the moment of loading, so the position of each ScopedDataFolder matters.
 */
#include "foundation/settings/settings_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Compares the entire text, not a part of it. The log is one instance for the whole process, so
// the temporary path in most messages is what ties an entry to its case.
bool logged(const std::string& text) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == "CONFIG" && entry.text == text) return true;
    }
    return false;
}

// Sets TRADIER_ACCESS_TOKEN for one test and removes it afterwards.
class EnvironmentToken {
public:
    // The final 1 replaces a value that is already set. An empty string leaves the variable
    // present but empty, which is not the same as unset.
    explicit EnvironmentToken(const char* value) { ::setenv("TRADIER_ACCESS_TOKEN", value, 1); }
    ~EnvironmentToken() { ::unsetenv("TRADIER_ACCESS_TOKEN"); }
};

// A program installed under root/opt/kv/ with its data folder at root/data/.
struct ProgramTree {
    // Appending an empty component ends the path with a separator, so callers can add a file name
    // by plain concatenation.
    std::string program() const { return (root.path() / "opt" / "kv" / "").string(); }
    std::string parent() const { return (root.path() / "opt" / "").string(); }
    std::string data() const { return (root.path() / "data" / "").string(); }
    SettingsPlaces places() const { return SettingsPlaces{data(), program()}; }

    testing::TempDir root;
};

class SettingsFiles : public ::testing::Test {
protected:
    std::string program() const { return tree_.program(); }
    std::string parent() const { return tree_.parent(); }
    std::string data() const { return tree_.data(); }
    SettingsPlaces places() const { return tree_.places(); }

    ProgramTree tree_;
    // Refers into tree_, so it is declared after it and is valid only as long as the fixture.
    const testing::TempDir& root_ = tree_.root;
};

TEST_F(SettingsFiles, CandidateOrder) {
    // In each program location settings.json is tried before default.json, while the data folder
    // offers only settings.json.
    EXPECT_EQ(settings_file_candidates(places()),
              (std::vector<std::string>{data() + "settings.json", program() + "settings.json",
                                        program() + "default.json", program() + "bin/settings.json",
                                        program() + "bin/default.json", parent() + "settings.json",
                                        parent() + "default.json", "settings.json", "default.json"}));
    // Without a program folder its bin and parent entries disappear too, leaving the data folder
    // and the current directory.
    EXPECT_EQ(settings_file_candidates(SettingsPlaces{data(), ""}),
              (std::vector<std::string>{data() + "settings.json", "settings.json", "default.json"}));
    // Files under books carry the bare book name, those under deliverable the champion_ prefix.
    // The bin folder is searched before the program folder and its parent.
    EXPECT_EQ(champion_candidates("day_long", program()),
              (std::vector<std::string>{program() + "bin/books/day_long.json",
                                        program() + "bin/deliverable/champion_day_long.json",
                                        program() + "books/day_long.json", parent() + "config/books/day_long.json",
                                        parent() + "config/deliverable/champion_day_long.json"}));
    // The current directory is never a champion candidate.
    EXPECT_TRUE(champion_candidates("x", "").empty());
}

TEST_F(SettingsFiles, FirstReadableCandidateWins) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // relative to root
        double want_min_score;
        std::string used;  // relative to root; "" for the compiled defaults
    };
    // Every file that can be read sets its own min_score between 61 and 66, so the score alone
    // tells which one was used; 60 is the compiled default. The parent folder row also shows that
    // text after the first object is tolerated.
    const Case cases[] = {
        {"data folder first", {{"data/settings.json", R"({"min_score": 61})"}, {"opt/kv/settings.json", R"({"min_score": 62})"}}, 61, "data/settings.json"},
        {"malformed data file skipped", {{"data/settings.json", R"({"min_score": 6)"}, {"opt/kv/settings.json", R"({"min_score": 62})"}}, 62, "opt/kv/settings.json"},
        {"default beside the program", {{"opt/kv/settings.json", "nonsense"}, {"opt/kv/default.json", R"({"min_score": 63})"}}, 63, "opt/kv/default.json"},
        {"bin folder", {{"opt/kv/bin/default.json", R"({"min_score": 64})"}}, 64, "opt/kv/bin/default.json"},
        {"parent folder", {{"opt/default.json", R"({"min_score": 65} and more)"}}, 65, "opt/default.json"},
        {"bad weights skipped", {{"data/settings.json", R"({"SCORING_WEIGHTS": {"TREND": true}})"}, {"opt/settings.json", R"({"min_score": 66})"}}, 66, "opt/settings.json"},
        {"nothing", {}, 60, ""},
    };
    std::string bad_weights_path;
    for (const Case& c : cases) {
        // A new tree for each case, so files from an earlier row cannot be picked up.
        const ProgramTree tree;
        const fs::path& root = tree.root.path();
        for (const auto& [name, text] : c.files) write_text(root / name, text);
        ScopedDataFolder folder(tree.data());
        const DeskConfig config = load_desk_config(tree.places());
        EXPECT_EQ(config.desk.min_score, c.want_min_score) << c.name;
        EXPECT_EQ(config.day_short.watchlist, config.desk.watchlist) << c.name;
        // True even when no file was found, because loading always leaves the books filled in.
        EXPECT_TRUE(config.books_configured) << c.name;
        const std::string used = c.used.empty() ? "No settings file found; using the compiled defaults"
                                                : "Settings loaded from " + (root / c.used).string();
        EXPECT_TRUE(logged(used)) << c.name;
        EXPECT_EQ(fs::exists(root / "data" / "settings.json"), c.files.contains("data/settings.json"))
            << "loading writes nothing";
        // The tree is deleted at the end of this round, so the path is remembered for the log
        // check after the loop.
        if (std::string(c.name) == "bad weights skipped") bad_weights_path = tree.data() + "settings.json";
    }
    EXPECT_TRUE(logged("Skipped unreadable " + bad_weights_path +
                       ": [json.exception.type_error.302] type must be number, but is boolean"));
}

// The book's own score of 71 stands, but its QQQ list gives way to the desk's AAPL and its
// live_trading is switched off. The absent swing_short takes the desk's 61.
TEST_F(SettingsFiles, BookObjectWinsExceptForDeskWideFields) {
    write_text(root_.path() / "data" / "settings.json",
               R"({"watchlist": ["AAPL"], "min_score": 61,
                   "books": {"swing_long": {"watchlist": ["QQQ"], "min_score": 71, "live_trading": true}}})");
    ScopedDataFolder folder(data());
    const DeskConfig config = load_desk_config(places());
    EXPECT_EQ(config.swing_long.min_score, 71.0);
    EXPECT_EQ(config.swing_long.watchlist, std::vector<std::string>{"AAPL"});
    EXPECT_FALSE(config.swing_long.live_trading);
    EXPECT_EQ(config.swing_short.min_score, 61.0);
}

TEST_F(SettingsFiles, BooksComeFromChampionsWhenTheFileHasNone) {
    write_text(root_.path() / "data" / "settings.json", R"({"watchlist": ["AAPL"]})");
    write_text(root_.path() / "opt/kv/bin/deliverable/champion_day_long.json",
               R"({"min_score": 75, "live_trading": true, "enable_day_trading": false, "watchlist": ["X"]})");
    // The broken file comes earlier in the candidate order, so the score of 71 proves that the
    // search moved on to the next one.
    write_text(root_.path() / "opt/kv/bin/books/swing_short.json", "{ broken");
    write_text(root_.path() / "opt/kv/books/swing_short.json", R"({"min_score": 71, "entry_s_short": -0.2})");
    ScopedDataFolder folder(data());
    const DeskConfig config = load_desk_config(places());

    EXPECT_EQ(config.day_long.min_score, 75.0);
    EXPECT_FALSE(config.day_long.live_trading);
    EXPECT_TRUE(config.day_long.enable_day_long == config.desk.enable_day_long);
    EXPECT_EQ(config.day_long.watchlist, std::vector<std::string>{"AAPL"});
    EXPECT_EQ(config.swing_short.min_score, 71.0);
    // The champion's -0.2 has been through settings_for_book, which firms up a weak swing_short
    // line.
    EXPECT_EQ(config.swing_short.entry_s_short, -0.45);

    // With no champion file, day_short is the normalised defaults with the desk-wide fields copied
    // on top, in that order.
    SettingsRecord expected = settings_for_book(make_default_settings(), BookKind::day_short);
    copy_desk_wide_fields(expected, config.desk);
    EXPECT_TRUE(config.day_short == expected);
}

// The tree holds no champion files, so each name ends at the compiled defaults shaped for its
// kind. An unknown name is treated as swing_long.
TEST_F(SettingsFiles, ChampionFallsBackToNormalisedDefaults) {
    for (const BookKind kind : kAllBooks) {
        EXPECT_TRUE(book_settings_from_champion(book_kind_name(kind), program()) ==
                    settings_for_book(make_default_settings(), kind));
    }
    EXPECT_TRUE(book_settings_from_champion("nonsense", program()) ==
                settings_for_book(make_default_settings(), BookKind::swing_long));
}

TEST_F(SettingsFiles, EnvironmentTokenOnlyWithoutAnOverride) {
    write_text(root_.path() / "data" / "settings.json", R"({"books": {}})");
    {
        // No data folder override is active yet, so the variable reaches the desk and all four
        // books.
        EnvironmentToken token("env-token-for-tests");
        const DeskConfig config = load_desk_config(places());
        for (const BookKind kind : kAllBooks) {
            EXPECT_TRUE(config.book(kind).tradier_token == "env-token-for-tests") << book_kind_name(kind);
        }
        EXPECT_TRUE(config.desk.tradier_token == "env-token-for-tests");

        // From here to the end of the block the override is in force: the variable is still set
        // but ignored, while a token found in the JSON is still used.
        ScopedDataFolder folder(data());
        EXPECT_TRUE(load_desk_config(places()).desk.tradier_token.empty());
        EXPECT_TRUE(parse_settings_json(json{{"tradier_token", "file-token"}}).value().tradier_token == "file-token");
    }
    // Created only after the block above has ended, because the first token's destructor removes
    // the variable. An empty value counts as no token and does not blank the one in the JSON.
    EnvironmentToken empty("");
    EXPECT_TRUE(parse_settings_json(json{{"tradier_token", "file-token"}}).value().tradier_token == "file-token");
    EXPECT_TRUE(load_desk_config(places()).desk.tradier_token.empty());
}

TEST_F(SettingsFiles, ReadSettingsFileReportsItsErrors) {
    const fs::path path = root_.path() / "one.json";
    EXPECT_EQ(read_settings_file(path.string()).error(), "Could not open " + path.string());
    write_text(path, "{\"min_score\": ");
    EXPECT_FALSE(read_settings_file(path.string()).ok());
    write_text(path, R"({"SCORING_WEIGHTS": {"MOMENTUM": "x"}})");
    EXPECT_NE(read_settings_file(path.string()).error().find("type must be number, but is string"), std::string::npos);
    // Two objects in a row: reading stops after the first, so the score is 70 and not 80.
    write_text(path, R"({"min_score": 70} {"min_score": 80})");
    ASSERT_TRUE(read_settings_file(path.string()).ok());
    EXPECT_EQ(read_settings_file(path.string()).value().min_score, 70.0);
}

}  // namespace
}  // namespace kestrune
