/*
 * Checks how a champion JSON file is picked and how its values reach the settings of a book.
 * Version reading feeds the search, which compares the data folder's file with the program's and
 * returns one path. Building an engine seeds books that still count as untouched, so files placed
 * before make_engine test seeding and files placed after it test the restore calls. Each test gets
 * its own DeskFolder, and results are read back through the engine's settings or from the saved
 * files.
 */
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/champions.h"
#include "desk/desk_fixture.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

nlohmann::json champion(int version, double min_score) {
    return {{"champion_version", version}, {"min_score", min_score}};
}

// Runs the test body in another working folder and goes back after.
class WorkingFolder {
public:
    // The old folder is stored before the change. If changing throws, the destructor does not run,
    // and none is needed because the process has not moved.
    explicit WorkingFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(saved_); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path saved_;
};

TEST(ChampionFiles, VersionReading) {
    DeskFolder folder;
    const std::string path = folder.root() + "c.json";
    struct Case {
        std::string text;
        int version;
    };
    // Zero stands for a file that is there but gives no usable version: wrong type, no such key,
    // not an object, broken or empty text, or a negative number. A number too large for an int is
    // held at 2147483647 instead of overflowing.
    const Case cases[] = {
        {R"({"champion_version": 7})", 7},  {R"({"champion_version": "7"})", 0}, {R"({"min_score": 61})", 0},
        {"[1, 2]", 0},                      {"{not json", 0},                    {R"({"champion_version": 1e300})", 2147483647},
        {R"({"champion_version": -4})", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        DeskFolder::write(path, c.text);
        EXPECT_EQ(read_champion_version(path), c.version) << c.text;
    }
    // A missing file gives -1, which keeps it apart from a present file without a version.
    EXPECT_EQ(read_champion_version(folder.root() + "missing.json"), -1);
}

TEST(ChampionFiles, TheHighestVersionWinsAndATieKeepsTheDataFolder) {
    DeskFolder folder;
    const std::string data_file = folder.data() + "deliverable/champion_swing_long.json";
    const std::string config_file = folder.root() + "config/deliverable/champion_swing_long.json";
    DeskFolder::write_json(data_file, champion(5, 61));
    DeskFolder::write_json(config_file, champion(7, 62));
    EXPECT_EQ(find_champion_bundle(BookKind::swing_long, folder.data(), folder.program()), config_file);
    DeskFolder::write_json(config_file, champion(5, 62));
    // Now both files say 5, so only the tie rule decides; before, 7 against 5 picked the program's
    // file.
    EXPECT_EQ(find_champion_bundle(BookKind::swing_long, folder.data(), folder.program()), data_file);
    // No version competes as 0 and loses to any positive one.
    DeskFolder::write_json(data_file, {{"min_score", 61}});
    EXPECT_EQ(find_champion_bundle(BookKind::swing_long, folder.data(), folder.program()), config_file);
    EXPECT_EQ(find_champion_bundle(BookKind::day_short, folder.data(), folder.program()), "");
}

TEST(ChampionSeeding, UntouchedBooksAreSeededAndTunedOnesKept) {
    DeskFolder folder;
    nlohmann::json books = nlohmann::json::object();
    books["swing_long"] = {{"min_score", 60.1}};
    books["swing_short"] = {{"min_score", 62}};
    books["day_long"] = nlohmann::json::object();
    books["day_short"] = {{"day_rvol_min", 2.0}};
    folder.write_json(folder.data() + "settings.json", {{"books", books}});
    // Each champion scores 70 plus its book's index, so the value found later tells which file was
    // applied: 70 for swing_long, 72 for day_long. A swing_short seeded by mistake would show 71
    // instead of its own 62.
    for (const BookKind kind : kAllBooks) {
        const int min_score = 70 + static_cast<int>(book_index(kind));
        folder.write_json(folder.data() + "deliverable/" + champion_file_name(kind), champion(3, min_score));
    }
    auto engine = folder.make_engine();
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::swing_long).min_score, 70);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::swing_short).min_score, 62);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_long).min_score, 72);
    // One tuned value of any kind marks a book as touched, even though this one has no min_score.
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_short).day_rvol_min, 2.0);
    // Seeding saved the books at once.
    const nlohmann::json saved = DeskFolder::read_json(folder.data() + "settings.json");
    EXPECT_DOUBLE_EQ(saved["books"]["day_long"].value("min_score", 0.0), 72);
}

TEST(ChampionSeeding, AChampionInTheWorkingFolderIsIgnored) {
    DeskFolder folder;
    const std::string elsewhere = folder.root() + "elsewhere/";
    for (const char* sub : {"deliverable/", "config/deliverable/", "cpp/config/deliverable/", "config/books/"}) {
        DeskFolder::write_json(elsewhere + sub + "champion_swing_long.json", champion(99, 88));
        DeskFolder::write_json(elsewhere + sub + "swing_long.json", champion(99, 88));
    }
    // Declared after the folder and before the engine, so the engine is destroyed first and the
    // process leaves the working folder before the DeskFolder goes away.
    const WorkingFolder working(elsewhere);
    auto engine = folder.make_engine();
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::swing_long).min_score, make_default_settings().min_score);
    // The restore searches for a champion too, so it gets the same check as seeding; a hit in the
    // working folder would show as 88.
    engine->settings().restore_factory_book(BookKind::swing_long);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::swing_long).min_score, make_default_settings().min_score);
}

TEST(ChampionFactory, TheFirstRestorePinsTheChampionOfThatMoment) {
    DeskFolder folder;
    auto engine = folder.make_engine();
    const std::string shipped = folder.program() + "deliverable/champion_day_long.json";
    // Written after the engine was built, so seeding cannot have applied it and the 64 below comes
    // from the restore.
    DeskFolder::write_json(shipped, champion(4, 64));
    engine->settings().restore_factory_book(BookKind::day_long);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_long).min_score, 64);
    const std::string pinned = folder.data() + "factory/champion_day_long.json";
    EXPECT_EQ(DeskFolder::read_json(pinned), champion(4, 64));

    DeskFolder::write_json(shipped, champion(9, 69));
    // The shipped file now says 69, but the copy pinned by the first restore wins, so the book
    // stays at 64 in memory and in the saved settings.
    engine->settings().restore_factory();
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_long).min_score, 64);
    EXPECT_DOUBLE_EQ(DeskFolder::read_json(folder.data() + "settings.json")["books"]["day_long"].value("min_score", 0.0),
                     64);
}

TEST(ChampionBundle, AppliesTheObjectMembersAndSavesOnce) {
    DeskFolder folder;
    auto engine = folder.make_engine();
    EXPECT_EQ(engine->settings().apply_champion_bundle(nlohmann::json::array()), 0);
    EXPECT_EQ(engine->settings().apply_champion_bundle({{"swing_long", 3}, {"day_long", "x"}}), 0);
    // The absent gate_counts.json shows that a bundle with nothing to apply saves nothing; the
    // call that applies one book makes the file appear.
    EXPECT_FALSE(std::filesystem::exists(folder.data() + "gate_counts.json"));

    EXPECT_EQ(engine->settings().apply_champion_bundle({{"day_short", {{"min_score", 67}}}}), 1);
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_short).min_score, 67);
    EXPECT_TRUE(std::filesystem::exists(folder.data() + "gate_counts.json"));
    EXPECT_FALSE(engine->settings().apply_champion_json(BookKind::swing_long, 5));
}

}  // namespace
}  // namespace kestrune
