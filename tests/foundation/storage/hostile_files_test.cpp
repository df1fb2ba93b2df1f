// Odd things in place of the files the desk reads: none may hang the desk,
// and each is reported for what it is.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "foundation/log.h"
#include "foundation/secrets/secret_key.h"
#include "foundation/secrets/secret_protection.h"
#include "foundation/settings/desk_config.h"
#include "foundation/settings/settings_files.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Looks for a part of the text at any log level, so callers need not know the whole line.
bool logged(const std::string& part) {
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.text.find(part) != std::string::npos) return true;
    }
    return false;
}

// The things that stand where a regular file is expected; each one becomes a run of the
// HostileFile tests.
enum class Odd { fifo, folder, dangling_link };

void put_odd_thing(const fs::path& path, Odd odd) {
    switch (odd) {
        // A plain open of a FIFO for reading waits until some process opens it for writing. Nobody
        // does here, so a reader without protection would hang.
        case Odd::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); return;
        case Odd::folder: fs::create_directory(path); return;
        // The target is never created, so following the link finds nothing.
        case Odd::dangling_link: fs::create_symlink(path.string() + ".nowhere", path); return;
    }
}

// Runs the reader on its own thread and fails the test instead of hanging.
template <typename Reader>
auto within_five_seconds(Reader reader) {
    // The async policy forces a new thread. With the default policy the call might be deferred,
    // and then wait_for would never report ready.
    auto done = std::async(std::launch::async, std::move(reader));
    // The destructor of a future from std::async waits for its thread. Returning from here after a
    // timeout would therefore hang as well, which is why the process is ended.
    if (done.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on an odd file";
        std::abort();  // a thread stuck in open() cannot be joined
    }
    return done.get();
}

// Gives each test a fresh folder, set as the data folder of the test's own thread, and puts the
// odd thing of the current parameter into it.
class HostileFile : public ::testing::TestWithParam<Odd> {
protected:
    fs::path put(const std::string& name) {
        const fs::path path = dir_.path() / name;
        put_odd_thing(path, GetParam());
        return path;
    }
    testing::TempDir dir_;
    // Declared after dir_ because members are built in order and this one needs the folder's path.
    // It is also destroyed first, so the override ends before the folder goes.
    ScopedDataFolder folder_{dir_.str()};
};

TEST_P(HostileFile, ReadersRefuseWithoutBlocking) {
    const fs::path lines = put("paper_blotter.jsonl");
    const auto whole = within_five_seconds([&] { return read_whole_file(lines.string()); });
    EXPECT_FALSE(whole.ok());
    const auto json_lines = within_five_seconds([&] { return read_json_lines(lines.string()); });
    // The desk's own files are never links: a dangling one is refused too.
    EXPECT_FALSE(json_lines.ok());
    // Opening a FIFO for writing can block too when nobody reads from it, so the append also runs
    // under the time limit.
    const Status appended = within_five_seconds([&] { return append_line(lines.string(), "{}"); });
    if (GetParam() == Odd::fifo) {
        EXPECT_FALSE(appended.ok());
        EXPECT_EQ(appended.message(), "Not a regular file: " + lines.string());
    }
}

TEST_P(HostileFile, SettingsInTheWayAreSkippedAndLogged) {
    const fs::path settings = put("settings.json");
    const auto read = within_five_seconds([&] {
        // The reader runs on another thread, which does not see the fixture's override and needs
        // one of its own.
        ScopedDataFolder same_folder(dir_.str());  // the override is per thread
        return read_settings_file(settings.string());
    });
    ASSERT_FALSE(read.ok());
    // The error is the same for all three kinds; a caller learns that the file could not be
    // opened, not what was there.
    EXPECT_EQ(read.error(), "Could not open " + settings.string());
    const DeskConfig config = within_five_seconds([&] {
        ScopedDataFolder same_folder(dir_.str());
        return load_desk_config(SettingsPlaces{dir_.str() + "/", ""});
    });
    // Loading still gives a usable configuration: the unreadable file is passed over with a log
    // line instead of ending the start.
    EXPECT_TRUE(config.books_configured);
    EXPECT_TRUE(logged("Skipped unreadable " + settings.string()));
}

TEST_P(HostileFile, SecretKeyInTheWayIsRefusedAndNothingIsSealed) {
    put("secret.key");
    const std::string sealed = within_five_seconds([this] {
        ScopedDataFolder same_folder(dir_.str());  // the override is per thread
        return protect_secret("fake-token-for-tests", "tradier_token");
    });
    // Empty text is how protect_secret reports failure. The caller must check for it, since
    // neither a sealed value nor the plain token comes back.
    EXPECT_TRUE(sealed.empty());
    EXPECT_TRUE(logged("Could not protect tradier_token"));
}

// Runs each HostileFile test once per kind. The lambda supplies the last part of the test name,
// which googletest allows to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Things, HostileFile, ::testing::Values(Odd::fifo, Odd::folder, Odd::dangling_link),
                         [](const auto& info) {
                             return std::string(info.param == Odd::fifo     ? "Fifo"
                                                : info.param == Odd::folder ? "Folder"
                                                                            : "DanglingLink");
                         });

// Like HostileFile, but starts with no key in the folder. key_path() is the file that
// protect_secret uses under this override, so a test can damage it between calls.
class SecretKeyFile : public ::testing::Test {
protected:
    std::string key_path() const { return (dir_.path() / "secret.key").string(); }
    testing::TempDir dir_;
    ScopedDataFolder folder_{dir_.str()};
};

TEST_F(SecretKeyFile, KeyOthersCanReadIsRefused) {
    ASSERT_TRUE(read_or_create_secret_key(key_path()).ok());
    // Mode 0644 lets group and others read the key. The key bytes are still good, so the rights
    // alone cause the refusal.
    ASSERT_EQ(::chmod(key_path().c_str(), 0644), 0);
    const auto key = read_secret_key(key_path());
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.error().find("mode 0644"), std::string::npos);
    EXPECT_TRUE(protect_secret("fake-token-for-tests", "alpaca_secret").empty());
    EXPECT_TRUE(logged("mode 0644"));
}

TEST_F(SecretKeyFile, KeyBehindALinkIsRefused) {
    const std::string real = (dir_.path() / "elsewhere.key").string();
    // The link points at a good key made by the same function, so the refusal below is due to the
    // link and not to the content.
    ASSERT_TRUE(read_or_create_secret_key(real).ok());
    fs::create_symlink(real, key_path());
    const auto key = read_or_create_secret_key(key_path());
    ASSERT_FALSE(key.ok());
    EXPECT_NE(key.error().find("is a link"), std::string::npos);
}

TEST_F(SecretKeyFile, DamagedKeyIsKeptAsideAndANewOneMade) {
    const std::string first = protect_secret("fake-token-for-tests", "tradier_token");
    ASSERT_FALSE(first.empty());
    // Cuts the key from 32 bytes to 7, so what was sealed with it can no longer be opened.
    fs::resize_file(key_path(), 7);
    EXPECT_TRUE(unprotect_secret(first, "tradier_token").empty());
    // This call finds the damaged key, moves it aside and makes a new one before it seals. The
    // text in first stays lost, which is why the log asks for the credentials again.
    const std::string second = protect_secret("fake-token-for-tests", "tradier_token");
    ASSERT_FALSE(second.empty()) << "later saves seal again";
    // EXPECT_TRUE on the comparison prints neither text when it fails, while EXPECT_EQ would print
    // both.
    EXPECT_TRUE(unprotect_secret(second, "tradier_token") == "fake-token-for-tests");
    EXPECT_EQ(fs::file_size(key_path()), 32u);
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        if (entry.path().filename().string().starts_with("secret.key.bad-")) {
            ++kept;
            // The copy has the 7 bytes of the damaged file, so it was moved as it was and not
            // rewritten.
            EXPECT_EQ(fs::file_size(entry.path()), 7u);
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(logged("Stored broker credentials must be entered again"));
}

TEST(HugeSettings, RefusedBeforeItIsRead) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    std::ofstream(path) << "{}";
    fs::resize_file(path, kMaxSettingsFileBytes + 1);  // sparse: nothing is written
    const auto read = read_settings_file(path.string());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "Could not open " + path.string());
    // Shrinking the file back to 2 bytes leaves the original {} in place. The same file is now
    // read, so its size was the only reason for the refusal.
    fs::resize_file(path, 2);
    EXPECT_TRUE(read_settings_file(path.string()).ok());
}

TEST(AtomicWrite, AFolderInTheFilesPlaceIsReportedAndLeftAlone) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "settings.json").string();
    // The folder has content, so a rename could not replace it even if the type were not checked.
    fs::create_directories(path + "/keep");
    const Status written = write_file_atomic(path, "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.message(), "Not a regular file: " + path);
    const SaveResult saved = save_desk_config(path, DeskConfig{});
    EXPECT_FALSE(saved.ok());
    // The two layers report differently: write_file_atomic names the cause, while save_desk_config
    // returns a short message and the cause is found in the log.
    EXPECT_EQ(saved.message(), "Could not write " + path);
    EXPECT_TRUE(logged("Refused " + path + ": not a regular file; left in place"));
    EXPECT_TRUE(fs::is_directory(path + "/keep"));
}

TEST(DataFolderCheck, ReportsAFolderThatCannotBeUsed) {
    testing::TempDir dir;
    EXPECT_TRUE(check_data_folder(dir.str()).ok());
    const fs::path file = dir.path() / "plain-file";
    std::ofstream(file) << "x";
    EXPECT_EQ(check_data_folder(file.string()).message(), "The data folder " + file.string() + " is not a folder");
    // The path runs through a plain file, so no folder can be created below it. Only the start of
    // the message is checked here.
    const Status missing = check_data_folder((file / "data/").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.message().starts_with("Cannot create the data folder "));
}

}  // namespace
}  // namespace kestrune
