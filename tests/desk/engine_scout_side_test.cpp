#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"

namespace kestrune {
namespace {

class EngineScoutSide : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override { engine = make_engine(engine_options()); }

    std::string saved_side() const {
        const nlohmann::json file = testing::DeskFolder::read_json(folder.data() + "settings.json");
        const nlohmann::json& desk = file.contains("desk") ? file["desk"] : file;
        return desk.value("scout_side", std::string("(none)"));
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EngineScoutSide, ShortsAndBothNeedAMarginAccount) {
    struct Case {
        bool margin;
        std::string asked;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {true, "short", "short"}, {true, "both", "both"},  {true, "long", "long"},   {true, "Short", "long"},
        {true, "", "long"},       {false, "short", "long"}, {false, "both", "long"}, {false, "long", "long"},
    };
    for (const Case& c : cases) {
        engine->settings().set_margin_account(c.margin);
        engine->set_scout_side(c.asked);
        EXPECT_EQ(engine->settings().desk().scout_side, c.stored) << c.margin << " " << c.asked;
        EXPECT_EQ(saved_side(), c.stored) << c.margin << " " << c.asked;
        // Every book carries the desk's side.
        EXPECT_EQ(engine->settings().book(BookKind::day_long).scout_side, c.stored) << c.asked;
    }
}

// Each choice is logged and tells the trader on the Scout status line what
// Apply will do next.
TEST_F(EngineScoutSide, EachChoiceIsLoggedAndNamedOnTheStatusLine) {
    engine->settings().set_margin_account(true);
    engine->set_scout_side("both");
    EXPECT_EQ(log_count("SCOUT", "Scout side: both"), 1);
    EXPECT_EQ(engine->scout_status(),
              "Scout set to Both \u2014 Run Scout, then Apply sends longs and shorts to the matching Monitor.");
    engine->set_scout_side("short");
    EXPECT_EQ(log_count("SCOUT", "Scout side: short"), 1);
    EXPECT_EQ(engine->scout_status(),
              "Scout set to Shorts \u2014 Run Scout, then Apply to fill Short Monitor. Long Monitor stays.");
}

TEST_F(EngineScoutSide, NewestPaperFillsOfAFreshBookAreNone) {
    EXPECT_TRUE(engine->newest_paper_fills(80).empty());
}

// A dragged value is applied live on every step, without saving; the apply
// that ends the edit brings nothing new, yet it is the one that saves and,
// while armed, logs the change once.
TEST_F(EngineScoutSide, TheSavingApplyAfterLiveAppliesLogsTheEditOnce) {
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    ASSERT_TRUE(engine->is_armed());
    SettingsRecord desk = engine->settings().desk();
    SettingsRecord book = engine->settings().book(BookKind::swing_long);
    for (int step = 1; step <= 4; ++step) {
        desk.scout_max_price = 400.0 + step;
        engine->settings().apply_desk(desk, false);
        book.min_score = 60.0 + step;
        engine->settings().apply_book(BookKind::swing_long, book, false);
    }
    EXPECT_EQ(log_count("CONFIG", "Desk settings applied live"), 0);
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for swing_long"), 0);
    engine->settings().apply_desk(desk, true);
    engine->settings().apply_book(BookKind::swing_long, book, true);
    EXPECT_EQ(log_count("CONFIG", "Desk settings applied live"), 1);
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for swing_long"), 1);
    // Saving the same values again is no edit.
    engine->settings().apply_desk(desk, true);
    engine->settings().apply_book(BookKind::swing_long, book, true);
    EXPECT_EQ(log_count("CONFIG", "Desk settings applied live"), 1);
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for swing_long"), 1);
    // Another book's saving apply does not settle this book's edit.
    book.min_score = 70;
    engine->settings().apply_book(BookKind::swing_long, book, false);
    engine->settings().apply_book(BookKind::day_long, engine->settings().book(BookKind::day_long), true);
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for day_long"), 0);
    engine->settings().apply_book(BookKind::swing_long, book, true);
    EXPECT_EQ(log_count("CONFIG", "Book settings applied live for swing_long"), 2);
}

}  // namespace
}  // namespace kestrune
