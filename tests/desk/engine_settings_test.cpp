/*
 * Exercises a desk's settings through its engine: live applies, saves, reloads of a hand-edited
 * file, book switches and the factory restore. Each test starts from a file with SPY and QQQ on
 * the watchlist and a max_position_pct of 12, makes its change and reads the result back from the
 * accessors, the views, the log or the file. Two rules run through the cases: credentials stay in
 * memory and out of settings.json, and neither an editor's apply, a file reload nor a factory
 * restore changes the connection or the watchlist.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "foundation/log.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

// Lines of this desk's folder with the text.
int log_lines(const DeskFolder& folder, const std::string& text) {
    // The log is shared by the whole process, so entries are narrowed to this folder; the text has
    // to match in full, not as a part.
    int count = 0;
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.text == text && entry.folder == folder.data()) ++count;
    }
    return count;
}

class EngineSettings : public ::testing::Test {
protected:
    void SetUp() override {
        folder.write_json(settings_path(), {{"watchlist", {"SPY", "QQQ"}}, {"max_position_pct", 12.0}});
        engine = folder.make_engine();
    }

    std::string settings_path() const { return folder.data() + "settings.json"; }
    std::string gate_counts_path() const { return folder.data() + "gate_counts.json"; }

    // Moves the file's write time on, as a person's editor would.
    void touch_later(const std::string& path) {
        // This is the file system's time, not folder.wall's; five seconds are enough that an edit
        // made right after a save does not share its timestamp.
        const auto time = std::filesystem::last_write_time(path);
        std::filesystem::last_write_time(path, time + std::chrono::seconds(5));
    }

    DeskFolder folder;
    std::unique_ptr<Engine> engine;
};

TEST_F(EngineSettings, ASaveWritesNoCredentialsAndAnIdenticalSecondSaveWritesNothing) {
    BrokerConnection connection;
    connection.tradier_token = "tok-123456";
    engine->settings().set_connection(connection);
    SettingsRecord desk = engine->settings().desk();
    desk.max_position_pct = 7;
    engine->settings().apply_desk(desk, true);

    const std::string saved = DeskFolder::read(settings_path());
    EXPECT_EQ(saved.find("tok-123456"), std::string::npos);
    EXPECT_DOUBLE_EQ(DeskFolder::read_json(settings_path()).value("max_position_pct", 0.0), 7.0);
    ASSERT_TRUE(std::filesystem::exists(gate_counts_path()));
    EXPECT_TRUE(DeskFolder::read_json(gate_counts_path()).is_null());

    // Neither file is written again while nothing changed, nor for a change
    // of a credential alone.
    std::filesystem::remove(gate_counts_path());
    // One file is removed and the other's write time is noted, so that a needless write of either
    // would show: the first would be back, the second newer.
    const auto written = std::filesystem::last_write_time(settings_path());
    engine->settings().save();
    connection.tradier_token = "tok-other";
    engine->settings().set_connection(connection);
    engine->settings().save();
    EXPECT_FALSE(std::filesystem::exists(gate_counts_path()));
    EXPECT_EQ(std::filesystem::last_write_time(settings_path()), written);
}

TEST_F(EngineSettings, AHandEditReloadsOnceButNotWithinTheQuietWindow) {
    BrokerConnection connection;
    connection.tradier_token = "tok-live";
    engine->settings().set_connection(connection);
    engine->settings().reload_file();  // learns the file's time
    SettingsRecord desk = engine->settings().desk();
    desk.max_position_pct = 9;
    engine->settings().apply_desk(desk, true);

    nlohmann::json edited = DeskFolder::read_json(settings_path());
    edited["max_position_pct"] = 15.0;
    edited["watchlist"] = {"TSLA"};
    // The file asks for live trading as well as another watchlist; the reload must take neither.
    edited["live_trading"] = true;
    DeskFolder::write_json(settings_path(), edited);
    touch_later(settings_path());

    folder.wall.advance(500);  // within the desk's own write window
    engine->settings().reload_file();
    EXPECT_DOUBLE_EQ(engine->settings().desk().max_position_pct, 9.0);

    // Now 1,500 ms after the save, the window is over. The edit passed over at 500 ms is still
    // picked up, and the second call finds nothing new, which is why the log holds one line.
    folder.wall.advance(1000);
    engine->settings().reload_file();
    engine->settings().reload_file();
    const SettingsRecord reloaded = engine->settings().desk();
    EXPECT_DOUBLE_EQ(reloaded.max_position_pct, 15.0);
    EXPECT_EQ(reloaded.watchlist, (std::vector<std::string>{"SPY", "QQQ"}));
    EXPECT_FALSE(reloaded.live_trading);
    EXPECT_EQ(reloaded.tradier_token, "tok-live");
    EXPECT_DOUBLE_EQ(engine->settings().book(BookKind::day_long).max_position_pct, 15.0);
    EXPECT_EQ(log_lines(folder, "Reloaded settings.json into the live desk"), 1);
}

TEST_F(EngineSettings, TheEditorCannotChangeTheConnectionOrWatchlist) {
    const std::uint64_t version = engine->settings().views()->version;
    SettingsRecord desk = engine->settings().desk();
    desk.alpaca_paper = !desk.alpaca_paper;
    desk.watchlist = {"NVDA"};
    desk.broker = "alpaca";
    engine->settings().apply_desk(desk, false);
    // An apply that touches protected fields alone leaves the record as it was, so no new version
    // of the views is made.
    EXPECT_EQ(engine->settings().views()->version, version);
    EXPECT_EQ(engine->settings().desk().watchlist, (std::vector<std::string>{"SPY", "QQQ"}));
}

TEST_F(EngineSettings, BookSwitches) {
    // The switch is asked on but stays off, and the log line names the state it ended in, not the
    // one asked for.
    engine->settings().set_book_enabled(BookKind::swing_short, true);
    EXPECT_FALSE(engine->settings().book_enabled(BookKind::swing_short));
    EXPECT_FALSE(engine->settings().desk().enable_swing_short);
    EXPECT_EQ(log_lines(folder, "swing_short OFF \u2014 same quotes and history, separate committee"), 1);

    // One switch is read back from four places, under differing names: enable_day_trading in the
    // desk record, enable_day_long in the file, which is written without a save() call.
    engine->settings().set_book_enabled(BookKind::day_long, true);
    EXPECT_TRUE(engine->settings().book_enabled(BookKind::day_long));
    EXPECT_TRUE(engine->settings().desk().enable_day_trading);
    EXPECT_TRUE(engine->settings().views()->book(BookKind::day_long).enabled);
    EXPECT_TRUE(DeskFolder::read_json(settings_path()).value("enable_day_long", false));
}

TEST_F(EngineSettings, ABookRecordIsNormalisedForItsKindAndGetsTheDeskWideFields) {
    SettingsRecord record = engine->settings().book(BookKind::day_short);
    record.min_score = 66;
    record.max_position_pct = 99;  // desk-wide: the desk's value stands
    engine->settings().apply_book(BookKind::day_short, record, true);
    const SettingsRecord book = engine->settings().book(BookKind::day_short);
    // The 66 belongs to the book and is kept; the 99 gives way to the desk's 12 in both the record
    // and the sizing view.
    EXPECT_DOUBLE_EQ(book.min_score, 66);
    EXPECT_DOUBLE_EQ(book.max_position_pct, 12);
    EXPECT_DOUBLE_EQ(engine->settings().views()->book(BookKind::day_short).sizing.max_position_pct, 12);
    EXPECT_DOUBLE_EQ(DeskFolder::read_json(settings_path())["books"]["day_short"].value("min_score", 0.0), 66);
}

TEST_F(EngineSettings, FactoryRestoreKeepsTheConnectionAndWatchlist) {
    BrokerConnection connection;
    connection.tradier_token = "tok-kept";
    engine->settings().set_connection(connection);
    engine->settings().restore_factory();
    const SettingsRecord desk = engine->settings().desk();
    EXPECT_EQ(desk.tradier_token, "tok-kept");
    EXPECT_EQ(desk.watchlist, (std::vector<std::string>{"SPY", "QQQ"}));
    // Compared with make_default_settings() rather than a number, so a changed default needs no
    // edit here.
    EXPECT_DOUBLE_EQ(desk.max_position_pct, make_default_settings().max_position_pct);
    EXPECT_EQ(DeskFolder::read(settings_path()).find("tok-kept"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
