#include "desk/symbol_pass.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_account_host.h"
#include "desk/fake_context_host.h"
#include "desk/fake_feed_host.h"
#include "desk/fake_fill_host.h"
#include "desk/fake_pass_host.h"
#include "desk/fake_settings_host.h"
#include "desk/firing_lead.h"
#include "foundation/storage/data_folder.h"
#include "orders/sim_broker.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeAccountHost;
using testing::FakeClock;
using testing::FakeContextHost;
using testing::FakeDeskRecords;
using testing::FakeFeedHost;
using testing::FakeFillHost;
using testing::FakePassHost;
using testing::FakeSettingsHost;
using testing::TempDir;

constexpr std::int64_t kTuesdayMorningMs = 1736868667000;  // 2025-01-14, 10:31 Eastern
const char* const kTicker = "KSTR";

SymbolState flat_row(const std::string& ticker) {
    SymbolState row;
    row.symbol = ticker;
    return row;
}

// A quote the stream gave long ago: it prices the pass but is not fed again.
Quote old_quote(const std::string& ticker, double bid, double ask) {
    Quote quote;
    quote.symbol = ticker;
    quote.bid = bid;
    quote.ask = ask;
    quote.last = (bid + ask) / 2;
    return quote;
}

// The pass over the desk's finished components, with a fake desk as its
// host.
class SymbolPassTest : public ::testing::Test {
protected:
    SymbolPassTest() {
        settings.load();
        context.set_market_text("open");
        host.put_row(flat_row(kTicker));
        host.put_quote(old_quote(kTicker, 99.9, 100.1));
    }

    std::string folder() const { return dir.str() + "/"; }

    TempDir dir;
    TempDir program;
    ScopedDataFolder data_folder{dir.str()};
    FakeClock wall{kTuesdayMorningMs};
    FakeClock steady{1'000'000};
    FakeSettingsHost settings_host;
    DeskSettings settings{settings_host, wall, SettingsPlaces{folder(), program.str() + "/"}};
    FakeFeedHost feed_host;
    MarketFeed feed{feed_host, wall, steady, folder() + "ticks"};
    FakeContextHost context_host;
    MarketContext context{context_host, wall, steady, folder(), program.str() + "/", "http://127.0.0.1:9"};
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    FakeAccountHost account_host;
    AccountBook account{account_host, paper, wall, steady, folder()};
    FakeFillHost fill_host;
    FakeDeskRecords records;
    FillBooks books{fill_host, records, paper, wall, folder()};
    DecisionJournal journal{folder(), wall};
    FakePassHost host;
    SymbolPass pass{host, feed, context, account, books, settings, journal, wall, folder()};
};

TEST_F(SymbolPassTest, ARowThatIsNotDueIsMarkedAndSavedOnceWithThePassBatch) {
    struct Case {
        const char* name;
        bool connected;
        bool row;
        std::size_t batches;
    };
    const Case cases[] = {
        {"not due", true, true, 1},
        {"no row", true, false, 0},
        {"not connected", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePassHost case_host;
        case_host.set_connected(c.connected);
        if (c.row) case_host.put_row(flat_row(kTicker));
        case_host.put_quote(old_quote(kTicker, 99.9, 100.1));
        SymbolPass case_pass{case_host, feed, context, account, books, settings, journal, wall, folder()};
        feed.mark_rest_fetch(kTicker);

        case_pass.run(kTicker);
        case_pass.flush_rows();  // nothing left to save twice

        ASSERT_EQ(case_host.batches().size(), c.batches);
        EXPECT_TRUE(case_host.saved_rows().empty());
        EXPECT_EQ(case_host.write_backs(), 0);
        if (c.batches == 0) continue;
        ASSERT_EQ(case_host.batches()[0].size(), 1U);
        EXPECT_DOUBLE_EQ(case_host.batches()[0][0].last_price, 100);
        EXPECT_DOUBLE_EQ(case_host.rows().at(kTicker).last_price, 100);
    }
}

TEST_F(SymbolPassTest, AWholePassSavesItsNotDueRowsInOneBatch) {
    host.put_row(flat_row("KSTQ"));
    host.put_quote(old_quote("KSTQ", 19.9, 20.1));
    feed.mark_rest_fetch(kTicker);
    feed.mark_rest_fetch("KSTQ");

    pass.run_all();
    pass.flush_rows();

    ASSERT_EQ(host.batches().size(), 1U);
    ASSERT_EQ(host.batches()[0].size(), 2U);
    EXPECT_DOUBLE_EQ(host.rows().at("KSTQ").last_price, 20);
    EXPECT_DOUBLE_EQ(host.rows().at(kTicker).last_price, 100);
}

TEST_F(SymbolPassTest, AScoredPassWithoutAnyCommitteeTapeEndsOnAStatusRow) {
    SymbolPassWork work;
    work.symbol = kTicker;
    work.views = settings.views();
    ASSERT_TRUE(pass.prepare(work));
    EXPECT_TRUE(work.market_open);
    EXPECT_DOUBLE_EQ(work.price, 100);

    pass.score_and_finish(work);  // the work holds no bars: no book can build a tape

    ASSERT_EQ(host.saved_rows().size(), 1U);
    const SymbolState& row = host.rows().at(kTicker);
    ASSERT_EQ(row.reasons.size(), 1U);
    EXPECT_EQ(row.reasons[0], "No committee had a tape yet \u2014 same quotes, waiting on history");
    EXPECT_DOUBLE_EQ(row.last_price, 100);
    EXPECT_TRUE(host.steps().empty());  // neither branch ran
    EXPECT_TRUE(host.sent().empty());
}

TEST_F(SymbolPassTest, AnEntryAGateBlocksOpensOneExecutionGhostAndSendsNothing) {
    settings.set_book_enabled(BookKind::day_long, true);
    MarketRegime regime = context.regime();
    regime.regime_name = "UNKNOWN";
    context.store_regime(regime);
    const BookEvaluation lead = firing_day_long(settings.book(BookKind::day_long));
    for (int round = 0; round < 2; ++round) {
        SymbolPassWork work;
        work.symbol = kTicker;
        work.views = settings.views();
        ASSERT_TRUE(pass.prepare(work));
        work.evaluations[book_index(lead.book)] = lead;
        work.lead = lead.book;
        work.lead_verdict = lead.verdict;
        work.atr = 1;

        pass.entry_gates(work);
        pass.execution_ghosts(work);

        EXPECT_TRUE(work.candidate);
        EXPECT_EQ(work.trace.first_code, "regime_unknown");
    }
    EXPECT_TRUE(host.sent().empty());
    // The second block of the same book and side is the same episode.
    const std::vector<BlockedGhost> ghosts = pass.open_blocked_ghosts();
    ASSERT_EQ(ghosts.size(), 1U);
    EXPECT_EQ(ghosts[0].layer, "execution");
    EXPECT_EQ(ghosts[0].block_code, "regime_unknown");
    EXPECT_EQ(ghosts[0].symbol, kTicker);
    EXPECT_TRUE(pass.ghost_state().episodes.contains("KSTR|day_long|long"));
}

TEST_F(SymbolPassTest, ThePassOrderHasEveryRowOnce) {
    host.put_row(flat_row("KSTQ"));
    SymbolState held = flat_row("KSTH");
    held.holding = true;
    held.qty = 10;
    host.put_row(held);
    const std::vector<std::string> order = pass.order();
    ASSERT_EQ(order.size(), 3U);
    EXPECT_EQ(std::count(order.begin(), order.end(), "KSTH"), 1);
}

}  // namespace
}  // namespace kestrune
