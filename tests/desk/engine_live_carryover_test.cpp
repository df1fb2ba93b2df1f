/*
 * Checks the note a desk gives when it connects on paper while the broker still holds what its
 * last live session followed. The fixture's tests prepare the folder and the fake broker first,
 * then connect and read the note, which going live clears again. The last test calls the text
 * builder directly with a trail and two broker reads, to cover a failed read and reads that match
 * nothing.
 */
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desk/engine_commands_fixture.h"
#include "desk/live_carryover.h"
#include "desk/live_lot_left.h"
#include "desk/seeded_desk_folder.h"

namespace kestrune {
namespace {

// A live desk restarted outside the hand-off comes up on the paper book; the
// broker still holds what its last live session followed.
class LiveCarryover : public ::testing::TestWithParam<const char*>, protected testing::ConnectedDeskFixture {
protected:
    // GetParam() returns a const char*, so it is wrapped in a string to compare the text and not
    // the addresses.
    bool alpaca() const { return std::string(GetParam()) == "alpaca"; }
    std::string broker() const { return alpaca() ? "Alpaca" : "Tradier"; }

    std::unique_ptr<Engine> restarted_desk() {
        // EXPECT is used because gtest's ASSERT macros return void and cannot stand in a function
        // that returns a value. The seeding comes before make_engine() so the engine finds the
        // live session's row when it opens the folder.
        EXPECT_TRUE(testing::seed_live_desk_folder(folder.data(), {testing::live_row_left()}).ok());
        testing::show_lot_left(*this, alpaca());
        auto engine = make_engine(engine_options());
        if (alpaca()) use_alpaca(*engine);
        return engine;
    }
};

TEST_P(LiveCarryover, APaperConnectNamesTheBrokersLotsAndWhatGoingLiveDoes) {
    std::unique_ptr<Engine> engine = restarted_desk();
    const Result<std::string> report = engine->connect();
    ASSERT_TRUE(report.ok()) << report.error();
    ASSERT_FALSE(engine->live_trading()) << "a restart starts on paper";

    const std::string note = engine->live_carryover_note();
    // rfind() with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(note.rfind(broker() + " still holds what the last live session followed: ", 0), 0U) << note;
    EXPECT_NE(note.find(testing::left_lot_text()), std::string::npos) << note;
    EXPECT_NE(note.find(testing::left_stop_text()), std::string::npos) << note;
    EXPECT_NE(note.find("Enable live orders to take them over"), std::string::npos) << note;
    EXPECT_EQ(note.find("TSLA"), std::string::npos) << "a lot no live session followed: " << note;
    // Orange in the Log, as on the Connection tab: nothing failed.
    EXPECT_EQ(log_count("ENGINE", note, kLogWarning), 1);

    // Going live takes the lot over: the note has said its piece.
    ASSERT_TRUE(engine->set_live(true, false));
    EXPECT_TRUE(engine->live_carryover_note().empty());
    ASSERT_TRUE(engine->sync().sync());
    const std::optional<SymbolState> row = engine->symbol_row(testing::kLeftTicker);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->qty, testing::kLeftShares);
    // The row must carry the broker's own stop id, which shows that the resting stop was taken
    // over with the shares.
    EXPECT_EQ(row->resting_stop_id, testing::kLeftStopId);
}

TEST_P(LiveCarryover, ADeskThatNeverRanLiveSaysNothing) {
    testing::show_lot_left(*this, alpaca());
    // The broker shows the same lot and the folder holds the same row as in the test above, so
    // neither of them alone may bring up the note.
    ASSERT_TRUE(testing::seed_watched_rows(folder.data(), {testing::live_row_left()}, false).ok());
    auto engine = make_engine(engine_options());
    if (alpaca()) use_alpaca(*engine);
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->live_carryover_note().empty()) << engine->live_carryover_note();
    EXPECT_EQ(log_count("ENGINE", "still holds what the last live session followed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Brokers, LiveCarryover, ::testing::Values("tradier", "alpaca"));

TEST(LiveCarryoverNote, AnUnreadBrokerIsNamedRatherThanTakenForFlat) {
    LiveSessionTrail trail{{"AAPL"}, {"7001"}};
    const std::string note =
        live_carryover_text("Tradier", trail, Result<std::vector<Position>>::failure("HTTP 500"),
                            Result<std::vector<BrokerOrder>>::success({}));
    // The orders read succeeded and was empty, yet one failed read is enough to leave the answer
    // open.
    EXPECT_EQ(note.rfind("Could not check what Tradier still holds from the last live session.", 0), 0U) << note;
    EXPECT_NE(note.find("Could not read Tradier positions: HTTP 500."), std::string::npos) << note;

    // Nothing followed, or nothing of it left: no note.
    EXPECT_TRUE(live_carryover_text("Tradier", {}, Result<std::vector<Position>>::failure("HTTP 500"),
                                    Result<std::vector<BrokerOrder>>::success({}))
                    .empty());
    // Both reads succeed here, but the trail names AAPL and 7001 while the broker shows 4 MSFT and
    // no orders, so nothing matches and the text is empty.
    EXPECT_TRUE(live_carryover_text("Tradier", trail, Result<std::vector<Position>>::success({{"MSFT", 4, 0, 0}}),
                                    Result<std::vector<BrokerOrder>>::success({}))
                    .empty());
}

}  // namespace
}  // namespace kestrune
