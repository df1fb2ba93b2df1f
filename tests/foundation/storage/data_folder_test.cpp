/*
 * Covers how the data folder is chosen, overridden, created and filled from an older place,
 * together with the small path and reading helpers around it. The pure path functions run from
 * tables of cases, the rest on real files in a temporary folder. An override belongs to the thread
 * that sets it, so tests put it back by hand or through ScopedDataFolder. Asking for a file path
 * creates the folder, while asking for the tag does not.
 */
#include "foundation/storage/data_folder.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrune::testing::TempDir;

// Creates missing parent folders first, because an ofstream does not create them and would fail
// without a word.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ParentDirectory, Cases) {
    struct Case {
        const char* path;
        const char* parent;
    };
    // Trailing separators are dropped before the last name is cut off, so /opt/app// gives /opt/
    // just as /opt/app would. The result keeps its own trailing separator. A root or a single name
    // has no parent and gives empty text.
    const Case cases[] = {{"/opt/app/bin/", "/opt/app/"}, {"/opt/app/bin", "/opt/app/"}, {"/opt/app//", "/opt/"},
                          {"C:\\app\\bin\\", "C:\\app\\"},  {"x", ""},                    {"", ""},
                          {"C:\\", ""},                     {"/", ""},                    {"//", ""},
                          {"app/", ""}};
    for (const auto& c : cases) EXPECT_EQ(kestrune::parent_directory(c.path), c.parent) << c.path;
}

TEST(DefaultDataFolder, FollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    };
    // An empty or relative XDG value counts as unset and HOME is used instead. With neither of
    // them the result is the current folder. A trailing slash on the input must not be doubled in
    // the result.
    const Case cases[] = {{"/data", "/home/u", "/data/KestruneVaxel/"},
                          {"/data/", "/home/u", "/data/KestruneVaxel/"},
                          {"", "/home/u", "/home/u/.local/share/KestruneVaxel/"},
                          {nullptr, "/home/u/", "/home/u/.local/share/KestruneVaxel/"},
                          {"relative", "/home/u", "/home/u/.local/share/KestruneVaxel/"},
                          {nullptr, nullptr, "./"},
                          {nullptr, "", "./"}};
    for (const auto& c : cases) {
        EXPECT_EQ(kestrune::default_data_folder_for(c.xdg, c.home), c.folder)
            << (c.xdg ? c.xdg : "(null)") << " " << (c.home ? c.home : "(null)");
    }
}

// data_folder() itself is left out here: its one-time move would take files
// from the folder of the test programs, which other tests use.
TEST(DataFolderTag, IsTheXdgFolderWithoutAnOverride) {
    TempDir dir;
    // The environment belongs to the whole process, so the variable is removed again at the end.
    // The checks in between are EXPECTs, which do not return early and so cannot skip that step.
    ASSERT_EQ(::setenv("XDG_DATA_HOME", dir.str().c_str(), 1), 0);
    EXPECT_EQ(kestrune::data_folder_tag(), dir.str() + "/KestruneVaxel/");
    EXPECT_FALSE(fs::exists(dir.path() / "KestruneVaxel")) << "the tag creates nothing";
    ::unsetenv("XDG_DATA_HOME");
}

TEST(DataFolderOverride, AppliesToTheSettingThreadOnlyAndIsCreatedOnUse) {
    TempDir dir;
    std::string desk2 = dir.str() + "/desk2/";
    // The swap returns the override that was in force before, empty when there was none. That
    // value has to go back through restore_data_folder_override, or later tests on this thread
    // would keep using desk2.
    std::string saved = kestrune::swap_data_folder_override(desk2);
    EXPECT_EQ(saved, "");
    EXPECT_EQ(kestrune::data_file_path("paper_book.json"), desk2 + "paper_book.json");
    EXPECT_TRUE(fs::is_directory(desk2));
    EXPECT_EQ(kestrune::data_folder_tag(), desk2);

    std::string other_thread_tag;
    // join() comes before the string is read, so the two threads never touch it at the same time.
    std::thread([&other_thread_tag] { other_thread_tag = kestrune::data_folder_tag(); }).join();
    EXPECT_NE(other_thread_tag, desk2);

    kestrune::restore_data_folder_override(saved);
    EXPECT_NE(kestrune::data_folder_tag(), desk2);
}

TEST(DataFolderOverride, ACreatedFolderIsPrivateAndAnExistingOneKeepsItsRights) {
    TempDir dir;
    fs::create_directories(dir.path() / "shared");
    fs::permissions(dir.path() / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // The first folder does not exist and is created with rights for the owner alone. The second
    // exists with group rights, which must survive its use.
    for (const char* name : {"/fresh/desk/", "/shared/"}) {
        // Lives for one pass of the loop, so each folder is used under its own override.
        kestrune::ScopedDataFolder scoped(dir.str() + name);
        (void)kestrune::data_file_path("kestrune_state.db");
    }
    EXPECT_EQ(fs::status(dir.path() / "fresh" / "desk").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir.path() / "shared").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(DataFolderOverride, MissingTrailingSlashIsAddedSoNamesStayInside) {
    TempDir dir;
    kestrune::ScopedDataFolder scoped(dir.str());
    // Backslashes in a name become slashes. Without the added slash the folder and the name would
    // run together, and the file would land beside the folder instead of in it.
    EXPECT_EQ(kestrune::data_file_path("logos\\SPY.png"), dir.str() + "/logos/SPY.png");
    EXPECT_EQ(kestrune::data_file_path("ticks\\20250102\\SPY.ktk"), dir.str() + "/ticks/20250102/SPY.ktk");
    EXPECT_EQ(kestrune::settings_json_path(), dir.str() + "/settings.json");
}

TEST(Migration, MovesOnlyWhenTheTargetHasNone) {
    TempDir dir;
    std::string program = dir.str() + "/app/";
    std::string data = dir.str() + "/data/";
    write(program + "settings.json", "from program");
    write(program + "paper_book.json", "old book");
    write(data + "paper_book.json", "current book");
    write(program + "unrelated.txt", "stays");

    // settings.json exists only on the program side and moves. paper_book.json exists on both
    // sides, so the current copy is not overwritten and the old one is not deleted. unrelated.txt
    // is not one of the known names and stays.
    kestrune::migrate_known_data_files(program, data);

    EXPECT_FALSE(fs::exists(program + "settings.json"));
    EXPECT_EQ(kestrune::read_file_text(data + "settings.json"), "from program");
    EXPECT_EQ(kestrune::read_file_text(program + "paper_book.json"), "old book") << "both exist: neither touched";
    EXPECT_EQ(kestrune::read_file_text(data + "paper_book.json"), "current book");
    EXPECT_TRUE(fs::exists(program + "unrelated.txt"));
    EXPECT_FALSE(fs::exists(data + "unrelated.txt"));
}

TEST(Migration, NothingHappensWithAnEmptyOrEqualFolder) {
    TempDir dir;
    std::string folder = dir.str() + "/";
    write(folder + "settings.json", "x");
    kestrune::migrate_data_file("", folder, "settings.json");
    kestrune::migrate_data_file(folder, "", "settings.json");
    // With the same folder on both sides, source and target are one file, and a move onto itself
    // must not lose it.
    kestrune::migrate_data_file(folder, folder, "settings.json");
    EXPECT_EQ(kestrune::read_file_text(folder + "settings.json"), "x");
}

TEST(ExeDirectory, IsTheFolderOfThisTestProgram) {
    std::string directory = kestrune::exe_directory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    // /proc/self/exe is a Linux link to the running program, so its file name must be found in the
    // reported folder.
    EXPECT_TRUE(fs::exists(fs::path(directory) / fs::path(fs::read_symlink("/proc/self/exe")).filename()));
    EXPECT_EQ(kestrune::path_beside_exe("default.json"), directory + "default.json");
}

TEST(ReadFileText, GivesEmptyTextForAnythingUnreadable) {
    TempDir dir;
    write(dir.path() / "empty", "");
    // The length of 5 is given because the text holds a zero byte; without it the string would end
    // after the letter a.
    write(dir.path() / "binary", std::string("a\0b\r\n", 5));
    EXPECT_EQ(kestrune::read_file_text(dir.str() + "/missing"), "");
    // A folder gives the same empty text as a missing or an empty file, so callers cannot tell
    // these cases apart by the result.
    EXPECT_EQ(kestrune::read_file_text(dir.str()), "") << "a folder";
    EXPECT_EQ(kestrune::read_file_text(dir.str() + "/empty"), "");
    EXPECT_EQ(kestrune::read_file_text(dir.str() + "/binary"), std::string("a\0b\r\n", 5));
    EXPECT_EQ(kestrune::read_file_text(""), "");
}

}  // namespace
