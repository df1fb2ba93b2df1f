/*
 * Races two writers of the settings against a reader, then checks the file they leave. One thread
 * edits the desk record and the connection, another the books, a switch and the file reload, while
 * the reader compares fields within one views() snapshot. No edited value is asserted, because the
 * order of the writers is not fixed; what must hold is agreement inside a snapshot, an unchanged
 * watchlist, live trading off and a readable file without tokens.
 */
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

// Two threads change and save the settings while a third reads them through
// the accessors; the files stay whole and every read is one consistent copy.
TEST(EngineSettingsConcurrency, SavesAndAppliesRaceWithReaders) {
    DeskFolder folder;
    folder.write_json(folder.data() + "settings.json", {{"watchlist", {"SPY"}}});
    auto engine = folder.make_engine();
    constexpr int kRounds = 10;
    {
        // The three threads are joined by their destructors at the end of this block, so the
        // engine outlives them.
        std::jthread desk_editor([&] {
            for (int i = 0; i < kRounds; ++i) {
                SettingsRecord desk = engine->settings().desk();
                desk.max_position_pct = 5 + i % 7;
                engine->settings().apply_desk(desk, i % 2 == 0);
                BrokerConnection connection;
                connection.tradier_token = "tok-" + std::to_string(i);
                engine->settings().set_connection(connection);
            }
        });
        std::jthread book_editor([&] {
            for (int i = 0; i < kRounds; ++i) {
                SettingsRecord book = engine->settings().book(kAllBooks[static_cast<std::size_t>(i) % kBookCount]);
                book.min_score = 55 + i % 10;
                engine->settings().apply_book(kAllBooks[static_cast<std::size_t>(i) % kBookCount], book, true);
                engine->settings().set_book_enabled(BookKind::day_long, i % 2 == 0);
                engine->settings().save();
                // reload_file() holds off for a while after the desk's own write, so the clock
                // moves on between the save and the reload.
                folder.wall.advance(1'000);
                engine->settings().reload_file();
            }
        });
        std::jthread reader([&] {
            for (int i = 0; i < kRounds * 4; ++i) {
                const SettingsRecord desk = engine->settings().desk();
                // Both comparisons use this one pointer; a second views() call could return a
                // later snapshot. The desk copy above is a separate read, so only its watchlist,
                // which no thread edits, is checked.
                const std::shared_ptr<const SettingsViews> views = engine->settings().views();
                EXPECT_EQ(views->book(BookKind::swing_long).sizing.max_position_pct,
                          views->book(BookKind::swing_long).settings.max_position_pct);
                EXPECT_EQ(views->desk.max_position_pct, views->book(BookKind::day_short).settings.max_position_pct);
                EXPECT_FALSE(engine->live_trading());
                static_cast<void>(engine->settings().book(kAllBooks[static_cast<std::size_t>(i) % kBookCount]));
                static_cast<void>(engine->settings().connection());
                static_cast<void>(engine->settings().book_enabled(BookKind::day_long));
                static_cast<void>(engine->settings().note());
                EXPECT_EQ(desk.watchlist, (std::vector<std::string>{"SPY"}));
            }
        });
    }
    // With the engine gone, nothing can write the file while it is read.
    engine.reset();
    const nlohmann::json saved = DeskFolder::read_json(folder.data() + "settings.json");
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.dump().find("tok-"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.data() + "settings.json.tmp"));
}

}  // namespace
}  // namespace kestrune
