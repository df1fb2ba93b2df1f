/*
 * Switches the cash, margin and day-trading account modes on a real engine and checks what
 * follows: which books are on, what is logged and what settings.json says. Later tests seed the
 * desk folder and script a broker account, to show that a switch leaves orders and positions alone
 * and to check the figures that the trading gates work from. Those tests end the engine from SetUp
 * before they seed the folder, then start a new one that picks up the prepared state.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "desk/manual_limit_buy.h"
#include "desk/seeded_desk_folder.h"
#include "desk/tradier_account_replies.h"

namespace kestrune {
namespace {

// SetUp builds the desk but does not connect it. Settings can be switched in that state; a test
// that needs orders or balances connects its own engine.
class EngineAccountModes : public ::testing::Test, protected testing::ConnectedDeskFixture {
protected:
    void SetUp() override { engine = make_engine(engine_options()); }

    // Filled by position, so the order matters: three account modes, the pdt switch, then the long
    // books before the short ones. In {true, false, false, true, true, true, false, false} the
    // cash account, pdt and both long books are on.
    struct Modes {
        bool cash;
        bool margin;
        bool day_trading;
        bool pdt;
        bool swing_long;
        bool day_long;
        bool swing_short;
        bool day_short;
    };

    // Reads the modes from the desk record and the books through book_enabled, the effective
    // state. The step name tells the calls of one test apart.
    void expect_modes(const Modes& want, const std::string& step) {
        const SettingsRecord desk = engine->settings().desk();
        EXPECT_EQ(desk.cash_account, want.cash) << step;
        EXPECT_EQ(desk.margin_account, want.margin) << step;
        EXPECT_EQ(desk.day_trading_account, want.day_trading) << step;
        EXPECT_EQ(desk.enable_pdt_protection, want.pdt) << step;
        EXPECT_EQ(engine->settings().book_enabled(BookKind::swing_long), want.swing_long) << step;
        EXPECT_EQ(engine->settings().book_enabled(BookKind::day_long), want.day_long) << step;
        EXPECT_EQ(engine->settings().book_enabled(BookKind::swing_short), want.swing_short) << step;
        EXPECT_EQ(engine->settings().book_enabled(BookKind::day_short), want.day_short) << step;
    }

    // The desk record of settings.json as saved.
    nlohmann::json saved_desk() const {
        const nlohmann::json file = testing::DeskFolder::read_json(folder.data() + "settings.json");
        // The record may sit under "desk" or be the whole file; both layouts are read.
        if (file.contains("desk")) return file["desk"];
        return file;
    }

    // The account's balances as the desk's next read finds them, $10,000 of
    // equity; read by the desk when one runs.
    void read_balances(double cash, double buying_power) {
        testing::script_tradier_balances(tradier, 10'000, cash, buying_power);
        // Without a connected desk only the reply is scripted, and the desk finds it when it
        // connects.
        if (engine && engine->is_connected()) {
            // A failed ASSERT leaves only this helper, so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop as well.
            ASSERT_TRUE(engine->account().refresh("test"));
        }
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(EngineAccountModes, CashMarginDayTradingAndBackToNone) {
    engine->settings().set_cash_account(true);
    expect_modes({true, false, false, true, true, true, false, false}, "cash on");
    EXPECT_EQ(log_count("ENGINE", "Cash account ON \u2014 swing and day tapes, settled cash, no shorts"), 1);
    EXPECT_EQ(saved_desk().value("cash_account", false), true) << saved_desk().dump();

    engine->settings().set_margin_account(true);
    expect_modes({false, true, false, true, true, true, false, false}, "cash to margin");
    engine->settings().set_book_enabled(BookKind::swing_short, true);
    engine->settings().set_book_enabled(BookKind::day_short, true);
    // Read again after the switches, so that the whole record applied below already carries them.
    SettingsRecord desk = engine->settings().desk();
    desk.scout_side = "both";
    engine->settings().apply_desk(desk, true);
    engine->settings().set_margin_account(true);
    expect_modes({false, true, false, true, true, true, true, true}, "margin on again keeps the short books");

    engine->settings().set_margin_account(false);
    expect_modes({false, false, false, true, true, true, false, false}, "margin off");
    EXPECT_EQ(engine->settings().desk().scout_side, "long");
    EXPECT_EQ(log_count("SCOUT", "Scout side: long"), 1);
    EXPECT_EQ(log_count("ENGINE", "Margin account OFF \u2014 shorts off, borrowing is not available"), 1);

    engine->settings().set_day_trading_account(true);
    expect_modes({false, false, true, false, true, true, false, false}, "day trading on");
    EXPECT_EQ(log_count("SCOUT", "Scout side: long"), 1) << "already long: not set again";

    engine->settings().set_book_enabled(BookKind::day_long, false);
    engine->settings().set_day_trading_account(false);
    // Switching day trading off restores nothing: pdt stays off, as the mode had set it, and the
    // day_long book stays off, as the test had.
    expect_modes({false, false, false, false, true, false, false, false}, "day trading off leaves the books");

    // Cash on brings back pdt and the day_long book, which the step before had left off. That is
    // why both are on at the end, while swing_long, switched off after it, stays off.
    engine->settings().set_cash_account(true);
    engine->settings().set_book_enabled(BookKind::swing_long, false);
    engine->settings().set_cash_account(false);
    expect_modes({false, false, false, true, false, true, false, false}, "cash off leaves the books");
    EXPECT_EQ(log_count("ENGINE", "Cash account OFF \u2014 books left as they are"), 1);
    EXPECT_EQ(saved_desk().value("cash_account", true), false);
}

// The cash account takes shorts away for good: the short books' own
// switches go off, so a margin account switched on later does not bring
// them back.
TEST_F(EngineAccountModes, CashOnTurnsBothShortBooksOffAlsoWhenTheyWereOn) {
    struct Case {
        const char* name;
        bool swing_short;
        bool day_short;
    };
    const Case cases[] = {
        {"both shorts on", true, true},
        {"swing short on", true, false},
        {"day short on", false, true},
        {"no short on", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round begins on margin, since the short books cannot be switched on without it. The
        // asserts below make sure that the round really starts from its case.
        engine->settings().set_margin_account(true);
        engine->settings().set_book_enabled(BookKind::swing_short, c.swing_short);
        engine->settings().set_book_enabled(BookKind::day_short, c.day_short);
        ASSERT_EQ(engine->settings().book_enabled(BookKind::swing_short), c.swing_short);
        ASSERT_EQ(engine->settings().book_enabled(BookKind::day_short), c.day_short);

        engine->settings().set_cash_account(true);
        expect_modes({true, false, false, true, true, true, false, false}, c.name);
        const SettingsRecord desk = engine->settings().desk();
        // The switches must be off in the record, in the saved file and in the views; a file that
        // still said true could bring the books back at the next start.
        EXPECT_FALSE(desk.enable_swing_short);
        EXPECT_FALSE(desk.enable_day_short);
        EXPECT_FALSE(saved_desk().value("enable_swing_short", true)) << saved_desk().dump();
        EXPECT_FALSE(saved_desk().value("enable_day_short", true)) << saved_desk().dump();
        EXPECT_FALSE(engine->settings().views()->book(BookKind::swing_short).enabled);
        EXPECT_FALSE(engine->settings().views()->book(BookKind::day_short).enabled);

        engine->settings().set_margin_account(true);
        expect_modes({false, true, false, true, true, true, false, false}, "margin after cash");
    }
}

TEST_F(EngineAccountModes, ClearingDoesNothingWhenNoModeIsOn) {
    engine->settings().set_margin_account(true);
    engine->settings().clear_account_modes();
    expect_modes({false, false, false, true, true, true, false, false}, "cleared");
    EXPECT_EQ(saved_desk().value("margin_account", true), false);
    const std::string cleared = "Cash, margin, and day-trading account modes off";
    EXPECT_EQ(log_count("ENGINE", cleared), 1);
    // The second clear finds no mode on, so it may neither log again nor alter the file; the whole
    // text is compared to show it.
    const std::string before = testing::DeskFolder::read(folder.data() + "settings.json");
    engine->settings().clear_account_modes();
    EXPECT_EQ(log_count("ENGINE", cleared), 1);
    EXPECT_EQ(testing::DeskFolder::read(folder.data() + "settings.json"), before);
}

TEST_F(EngineAccountModes, OpenStockCapIsClamped) {
    // The cap is held between 1 and 3: 7 becomes 3, 0 becomes 1, and 2 passes unchanged.
    engine->settings().set_cash_max_open(7);
    EXPECT_EQ(engine->settings().views()->desk.cash_max_open, 3);
    EXPECT_EQ(saved_desk().value("cash_max_open", 0), 3);
    engine->settings().set_cash_max_open(0);
    EXPECT_EQ(engine->settings().views()->desk.cash_max_open, 1);
    engine->settings().set_cash_max_open(2);
    EXPECT_EQ(engine->settings().views()->desk.cash_max_open, 2);
}

TEST_F(EngineAccountModes, ASwitchLeavesAWorkingOrderAndAShortAlone) {
    // A desk that ran before left AAPL held short; MSFT gets a buy working
    // under the market.
    SymbolState short_row;
    short_row.symbol = "AAPL";
    // The sign marks the short; the row later reads back as qty 5 with side 2.
    short_row.set_position(-5, 180);
    SymbolState entry_row;
    entry_row.symbol = "MSFT";
    // The desk from SetUp is ended first, so that the new one starts from the seeded rows.
    engine.reset();
    ASSERT_TRUE(testing::seed_desk_folder(folder.data(), folder.wall, {short_row, entry_row}).ok());
    folder.wall.advance(2 * 86'400'000);  // a Tuesday, a business day
    engine = make_engine(engine_options());
    ASSERT_TRUE(engine->connect().ok());
    EXPECT_TRUE(engine->arm_orders().ok());
    // The market stands near 400, so a buy at 395 cannot fill and is still working when the modes
    // change.
    paper().update_quote("MSFT", 399.90, 400.00, 399.95);
    ASSERT_EQ(testing::manual_limit_buy(*engine, "MSFT", 5, 395), "");
    const SymbolState working = *engine->symbol_row("MSFT");
    ASSERT_TRUE(working.working);
    ASSERT_FALSE(working.pending_order_id.empty());
    ASSERT_EQ(engine->symbol_row("AAPL")->qty, 5);

    // Runs through margin on and off, cash on and a clear. These switch off the short books, but a
    // book's switch is not an order: the short must not be bought back, nor the entry cancelled.
    engine->settings().set_margin_account(true);
    engine->settings().set_margin_account(false);
    engine->settings().set_cash_account(true);
    engine->settings().clear_account_modes();
    const SymbolState after = *engine->symbol_row("MSFT");
    EXPECT_TRUE(after.working);
    EXPECT_EQ(after.pending_order_id, working.pending_order_id);
    EXPECT_EQ(after.pending_side, OrderSide::buy);
    EXPECT_EQ(after.pending_qty, 5);
    const SymbolState held = *engine->symbol_row("AAPL");
    EXPECT_EQ(held.qty, 5);
    EXPECT_EQ(held.side, 2);
}

TEST_F(EngineAccountModes, UnsettledCashIsKnownOnAFreshDesk) {
    // Checked apart from the amount, since an empty value would mean that the figure is unknown,
    // which is not the same as zero.
    ASSERT_TRUE(engine->books().unsettled_cash().has_value());
    EXPECT_EQ(*engine->books().unsettled_cash(), 0);
}

TEST_F(EngineAccountModes, TheFiguresTheGatesAreFed) {
    // A live margin account with $10,000 of equity, $5,000 of cash and more
    // buying power than that; a desk on it that holds nothing.
    testing::script_tradier_account(tradier, {}, {});
    ASSERT_NO_FATAL_FAILURE(read_balances(5'000, 20'000));
    engine.reset();
    engine = start_live_engine();
    EXPECT_EQ(engine->open_stock_count("AAPL"), 0);
    EXPECT_DOUBLE_EQ(engine->unused_equity(), 10'000) << "an empty table commits nothing";

    // The desk opens again on the account: it holds AAPL long and MSFT
    // short, a buy works on NVDA, and a sell on AMD, whose shares are gone;
    // the marks are the last ones the desk saw.
    SymbolState long_row;
    long_row.symbol = "AAPL";
    // Unlike the 100 in the account's own row, so the 1,100 expected below shows that the last
    // price is used.
    long_row.last_price = 110;
    SymbolState short_row;
    short_row.symbol = "MSFT";
    short_row.last_price = 390;
    SymbolState entry_row;
    entry_row.symbol = "NVDA";
    entry_row.pending_order_id = "21";
    entry_row.pending_side = OrderSide::buy;
    entry_row.pending_qty = 4;
    // The row has no last price; a waiting entry counts at its limit, 4 x 50 = 200.
    entry_row.pending_limit_price = 50;
    SymbolState exit_only;
    exit_only.symbol = "AMD";
    exit_only.pending_order_id = "22";
    exit_only.pending_side = OrderSide::sell;
    exit_only.pending_qty = 3;
    exit_only.pending_limit_price = 160;
    // The order ids repeat those of the seeded rows. The AAPL and MSFT rows hold no quantity of
    // their own, so the 10 shares and the short checked below come from this account.
    testing::script_tradier_account(tradier,
                                    {testing::tradier_open_order("21", "NVDA", "buy", 4, 50),
                                     testing::tradier_open_order("22", "AMD", "sell", 3, 160)},
                                    {{"AAPL", 10, 100}, {"MSFT", -5, 400}});
    engine.reset();
    ASSERT_TRUE(testing::seed_live_desk_folder(folder.data(), {long_row, short_row, entry_row, exit_only}).ok());
    engine = start_live_engine();
    ASSERT_EQ(engine->symbol_row("AAPL")->qty, 10);
    ASSERT_EQ(engine->symbol_row("MSFT")->side, 2);
    for (const char* ticker : {"NVDA", "AMD"}) {
        ASSERT_TRUE(engine->symbol_row(ticker)->working) << ticker;
        ASSERT_EQ(engine->symbol_row(ticker)->qty, 0) << ticker;
    }

    EXPECT_EQ(engine->open_stock_count("SPY"), 3) << "long, short and a working entry; never a working exit";
    // The argument is the symbol being considered. Leaving it out of the count means that adding
    // to a held stock does not use up a second place.
    EXPECT_EQ(engine->open_stock_count("AAPL"), 2) << "the symbol itself does not count";
    // 10 x 110 held long and 4 x 50 waiting; the short adds nothing.
    EXPECT_DOUBLE_EQ(engine->unused_equity(), 10'000 - 1'100 - 200);
    EXPECT_EQ(engine->market().symbol_sector("ORCL"), "XLK");
    // ORCL is not held and serves only to name the sector.
    EXPECT_EQ(engine->sector_position_count("ORCL"), 3) << "AAPL, MSFT and NVDA share XLK; a working exit does not count";

    // The smaller figure wins: 8,700 is uncommitted, but only 3,000 can be bought.
    ASSERT_NO_FATAL_FAILURE(read_balances(5'000, 3'000));
    EXPECT_DOUBLE_EQ(engine->unused_equity(), 3'000) << "live: at most the broker's buying power";
    // Tests both sides of the debit limit: at -1 the 8,700 still stands, one cent further the
    // result is 0.
    ASSERT_NO_FATAL_FAILURE(read_balances(-1, 20'000));
    EXPECT_DOUBLE_EQ(engine->unused_equity(), 8'700) << "a dollar of debit is not borrowing";
    ASSERT_NO_FATAL_FAILURE(read_balances(-1.01, 20'000));
    EXPECT_DOUBLE_EQ(engine->unused_equity(), 0) << "an account that borrows has none";
}

}  // namespace
}  // namespace kestrune
