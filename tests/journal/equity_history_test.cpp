/*
 * Drives an equity history through its paper and live JSON-lines files in a temporary directory.
 * The tests open the history on its paths before they append, reset or rebuild, then check the
 * curve in memory and, where files are usable, the one read back from disk. A second history
 * opened on the same paths plays a restart, since it knows nothing but what the files hold.
 */
#include "journal/equity_history.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using kestrune::EquityHistory;
using kestrune::EquityPoint;
using kestrune::testing::TempDir;
using Curve = std::vector<EquityPoint>;

// The same instant as the 1765000000000 spelled out in the blotter lines below, so the two must
// change together.
constexpr std::int64_t kT = 1'765'000'000'000;

std::string read_all(const std::string& path) {
    return kestrune::testing::file_text(path);
}

// The temporary stream closes at the end of the statement, so the text is handed over before the
// next call reads the file. Old content is replaced, and an empty text leaves an empty file.
void write_all(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class EquityHistoryTest : public ::testing::Test {
protected:
    std::string paper() const { return dir_.str() + "/equity_paper.jsonl"; }
    std::string live() const { return dir_.str() + "/equity_live.jsonl"; }
    std::string blotter() const { return dir_.str() + "/paper_blotter.jsonl"; }

    TempDir dir_;
    EquityHistory history_;
};

TEST_F(EquityHistoryTest, SmallMovesWithinAMinuteAreThinnedOut) {
    history_.open(paper(), live());
    (void)history_.append_point(false, kT, 10'000.00, 0);
    (void)history_.append_point(false, kT + 30'000, 10'000.50, 0);  // small and soon: dropped
    (void)history_.append_point(false, kT + 10'000, 10'001.00, 0);  // moved a dollar: stored
    (void)history_.append_point(false, kT + 5'000, 10'500.00, 0);   // older than the last: dropped
    (void)history_.append_point(false, kT + 70'000, 10'001.50, 0);  // a minute on: stored
    (void)history_.append_point(false, kT + 80'000, 0, 0);
    (void)history_.append_point(false, kT + 90'000, std::numeric_limits<double>::infinity(), 0);
    (void)history_.append_point(false, -1, 20'000, 0);
    // Moves are measured from the last stored point, not from a dropped one: 10'001.00 is a dollar
    // above 10'000.00 but just 0.50 above the dropped 10'000.50. The point at +70'000 moved 0.50
    // and is kept because 60'000 ms have passed since +10'000. Zero or infinite equity and a
    // negative time leave no trace.
    const Curve expected = {{kT, 10'000.00}, {kT + 10'000, 10'001.00}, {kT + 70'000, 10'001.50}};
    EXPECT_EQ(history_.paper_series(), expected);
    EXPECT_EQ(kestrune::read_equity_file(paper()).curve, expected);
    EXPECT_TRUE(history_.live_series().empty());
}

TEST_F(EquityHistoryTest, APointAtTheSameTimeReplacesTheLastInMemoryAndOnReadBack) {
    history_.open(paper(), live());
    (void)history_.append_point(true, kT, 5'000, 3);
    (void)history_.append_point(true, kT, 5'000.5, 3);  // too small a move
    (void)history_.append_point(true, kT, 5'001, 3);
    // 5'000.5 is half a dollar from the stored 5'000 and is dropped; 5'001 is a full dollar away,
    // so it takes over the point at kT.
    const Curve expected = {{kT, 5'001}};
    EXPECT_EQ(history_.live_series(), expected);
    EXPECT_EQ(kestrune::read_equity_file(live()).curve, expected);
    EquityHistory reopened;
    reopened.open(paper(), live());
    EXPECT_EQ(reopened.live_series(), expected);
}

TEST_F(EquityHistoryTest, PaperPointsOfAnotherGenerationAreDroppedLivePointsAreNot) {
    history_.open(paper(), live());
    (void)history_.append_point(false, kT, 25'000, 1);
    (void)history_.append_point(true, kT, 30'000, 1);
    EXPECT_TRUE(history_.paper_series().empty());
    EXPECT_EQ(history_.live_series().size(), 1u);

    (void)history_.reset_paper(1, kT + 1000);
    (void)history_.append_point(false, kT + 2000, 25'000, 0);  // the old generation, after the reset
    (void)history_.append_point(false, kT + 3000, 24'000, 1);
    EXPECT_EQ(history_.paper_series(), (Curve{{kT + 3000, 24'000}}));
}

TEST_F(EquityHistoryTest, ResetLeavesOnlyTheMarkerAndLaterStartsDoNotRebuild) {
    // The blotter holds a usable fill, so an empty curve further down is due to the reset marker
    // and not to a lack of data.
    write_all(blotter(),
              "{\"ts_ms\":1765000000000,\"symbol\":\"ABC\",\"side\":\"buy\",\"qty\":100,\"price\":50.0}\n");
    history_.open(paper(), live());
    (void)history_.append_point(false, kT, 25'000, 0);
    (void)history_.reset_paper(1, 0);
    EXPECT_EQ(read_all(paper()), "{\"reset\":true,\"ts_ms\":1}\n");
    EXPECT_TRUE(history_.paper_series().empty());
    (void)history_.rebuild_paper_if_empty(blotter(), 25'000);
    EXPECT_TRUE(history_.paper_series().empty());

    EquityHistory restarted;
    restarted.open(paper(), live());
    (void)restarted.rebuild_paper_if_empty(blotter(), 25'000);
    EXPECT_TRUE(restarted.paper_series().empty());
    EXPECT_EQ(read_all(paper()), "{\"reset\":true,\"ts_ms\":1}\n");
}

TEST_F(EquityHistoryTest, AStartWithoutAPaperCurveRebuildsItFromTheBlotterAndWritesIt) {
    write_all(blotter(),
              "{\"ts_ms\":1765003600000,\"symbol\":\"ABC\",\"side\":\"sell\",\"qty\":100,\"price\":51.0}\n"
              "{\"ts_ms\":1765000000000,\"symbol\":\"ABC\",\"side\":\"buy\",\"qty\":100,\"price\":50.0}\n"
              "{\"ts_ms\":17650");
    history_.open(paper(), live());
    (void)history_.rebuild_paper_if_empty(blotter(), 25'000);
    // Fills are put in time order and the cut-off last line is skipped. The curve opens with
    // 25'000 a minute before the first fill; buying 100 at 50 swaps cash for stock and keeps
    // 25'000, and selling at 51 adds 100.
    const Curve expected = {{kT - 60'000, 25'000}, {kT, 25'000}, {kT + 3'600'000, 25'100}};
    EXPECT_EQ(history_.paper_series(), expected);
    EXPECT_EQ(kestrune::read_equity_file(paper()).curve, expected);
    EXPECT_FALSE(std::filesystem::exists(paper() + ".tmp"));

    // A curve already there is kept as it is.
    EquityHistory restarted;
    restarted.open(paper(), live());
    // With the blotter emptied, the three points can come from the saved curve alone.
    write_all(blotter(), "");
    (void)restarted.rebuild_paper_if_empty(blotter(), 25'000);
    EXPECT_EQ(restarted.paper_series(), expected);
}

TEST_F(EquityHistoryTest, UnwritableFilesKeepThePointsInMemory) {
    history_.open(dir_.str() + "/missing/equity_paper.jsonl", "");
    (void)history_.append_point(false, kT, 25'000, 0);
    (void)history_.append_point(true, kT, 25'000, 0);
    (void)history_.reset_paper(1, kT);
    (void)history_.append_point(false, kT + 1, 26'000, 1);
    // The paper reset drops the generation 0 point but leaves the live curve as it was.
    EXPECT_EQ(history_.paper_series(), (Curve{{kT + 1, 26'000}}));
    EXPECT_EQ(history_.live_series(), (Curve{{kT, 25'000}}));
}

}  // namespace

namespace {

TEST_F(EquityHistoryTest, VersionMovesWithEveryChangeAndOnlyThen) {
    history_.open(paper(), live());
    std::uint64_t seen = history_.version();
    // Compares with the version seen by the previous call and then remembers the new one, so each
    // call answers just for the steps since the last.
    const auto moved = [&] {
        const std::uint64_t now = history_.version();
        const bool changed = now != seen;
        seen = now;
        return changed;
    };
    (void)history_.append_point(false, kT, 10'000, 0);
    EXPECT_TRUE(moved()) << "a stored point";
    (void)history_.append_point(false, kT + 1'000, 10'000.2, 0);
    EXPECT_FALSE(moved()) << "a thinned-out point";
    (void)history_.append_point(false, kT + 2'000, 10'000.2, 7);
    EXPECT_FALSE(moved()) << "another generation's point";
    (void)history_.append_point(true, kT, 12'000, 0);
    EXPECT_TRUE(moved()) << "a live point";
    (void)history_.append_point(true, kT, 12'500, 0);
    EXPECT_TRUE(moved()) << "a replaced point";
    (void)history_.reset_paper(1, kT + 5'000);
    EXPECT_TRUE(moved()) << "a reset";
    (void)history_.version();
    EXPECT_FALSE(moved()) << "reading changes nothing";

    const EquityHistory::SeriesCopy copy = history_.series_copy(true);
    EXPECT_EQ(copy.points, (Curve{{kT, 12'500}}));
    EXPECT_EQ(copy.version, seen);
    EXPECT_TRUE(history_.series_copy(false).points.empty());
}

}  // namespace
