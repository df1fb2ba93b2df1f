#include "desk/manual_desk.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desk/manual_desk_fixture.h"

namespace kestrune {
namespace {

using testing::flat_row;
using testing::held_row;
using testing::limit_buy;
using testing::request_of;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMostShares = std::numeric_limits<std::int32_t>::max();

class ManualDeskTest : public ::testing::Test, protected testing::ManualDeskParts {
protected:
    // The result of the only request, queued and run.
    ManualOrderResult queue_and_run(const ManualOrderRequest& request) {
        std::int64_t id = 0;
        EXPECT_EQ(manual.enqueue(request, id), "");
        manual.drain();
        return manual.results().back();
    }
};

// Every request is checked against its ticker's row and the desk as they
// stand; bad ones are refused with a sentence, and checking changes nothing.
TEST_F(ManualDeskTest, TheChecksRefuseBadRequestsWithASentence) {
    desk_host.put_row(flat_row("AAPL"));
    desk_host.put_row(held_row("MSFT", 10, 400));
    desk_host.put_row(flat_row("$SPX"));
    desk_host.put_quote("AAPL", 187.90, 188.00, 187.95);
    desk_host.put_quote("MSFT", 409.90, 410.10, 410.00);
    struct Case {
        const char* name;
        ManualOrderRequest request;
        bool ok;
        std::string message;  // the refusal, or the note of one that passes
    };
    const Case cases[] = {
        {"a good buy, its ticker in any case", limit_buy("aapl", 10, 187.5), true,
         "Limit is under the ask (188.00), so it rests until the price comes down."},
        {"no ticker", limit_buy("", 10, 187.5), false, "Pick a symbol"},
        {"a ticker with a space", limit_buy("AA PL", 10, 187.5), false, "Pick a symbol"},
        {"a ticker of signs", limit_buy("$$$", 10, 187.5), false, "$$$ is not on the Monitor \u2014 add it first"},
        {"a watched index, not a stock", limit_buy("$spx", 10, 187.5), false, "Pick a ticker on the Monitor first."},
        {"a ticker too long", limit_buy("ABCDEFGHIJKLMNOP", 10, 187.5), false, "Pick a symbol"},
        {"a ticker not watched", limit_buy("TSLA", 10, 187.5), false,
         "TSLA is not on the Monitor \u2014 add it first"},
        {"no shares", limit_buy("AAPL", 0, 187.5), false, "Enter a whole share quantity above 0."},
        {"negative shares", limit_buy("AAPL", -5, 187.5), false, "Enter a whole share quantity above 0."},
        {"a huge share count", limit_buy("AAPL", kMostShares, 187.5), false,
         "Enter a whole share quantity above 0."},
        {"no price", limit_buy("AAPL", 10, 0), false, "Enter a price above 0."},
        {"a negative price", limit_buy("AAPL", 10, -187.5), false, "Enter a price above 0."},
        {"a price that is not a number", limit_buy("AAPL", 10, kNaN), false, "Enter a price above 0."},
        {"an infinite price", limit_buy("AAPL", 10, kInfinity), false, "Enter a price above 0."},
        {"a huge price", limit_buy("AAPL", 10, 1e12), false, "Enter a price above 0."},
        {"a stop of a huge size", request_of("MSFT", ManualOrderKind::stop_loss, kMostShares, 390), false,
         "Enter a whole share quantity above 0."},
        {"a stop at a price that is not a number", request_of("MSFT", ManualOrderKind::stop_loss, 10, kNaN), false,
         "Enter a price above 0."},
        {"an unknown kind", request_of("AAPL", static_cast<ManualOrderKind>(9), 10, 187.5), false,
         "Unknown manual order kind."},
        {"a buy over the ask by more than 5%", limit_buy("AAPL", 10, 250), false,
         "Limit 250.00 is more than 5% above the ask (188.00). Check the price."},
        {"a buy of a lot the bot holds", limit_buy("MSFT", 1, 410), false,
         "The bot holds MSFT. Manual buys open or add to manual positions only."},
        {"a sell of more than is held", request_of("MSFT", ManualOrderKind::limit_sell, 11, 410), false,
         "You hold 10 shares. Sell 10 or fewer."},
        {"a stop with nothing held", request_of("AAPL", ManualOrderKind::stop_loss, 10, 180), false,
         "No open position on AAPL to protect."},
        {"a stop above the last price", request_of("MSFT", ManualOrderKind::stop_loss, 10, 420), false,
         "A sell stop must be at least a cent below the last price (410.00)."},
        {"a cancel with nothing working", request_of("AAPL", ManualOrderKind::cancel, 0, 0), false,
         "No working manual order on AAPL."},
        {"a hand-over of a bot position", request_of("MSFT", ManualOrderKind::hand_to_bot, 0, 0), false,
         "MSFT is not a manual position."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManualOrderCheck check = manual.validate(c.request);
        EXPECT_EQ(check.ok, c.ok);
        EXPECT_EQ(c.ok ? check.note : check.message, c.message);
    }

    // The desk's own state, for a request that is good in itself.
    struct DeskCase {
        const char* name;
        bool connected;
        bool armed;
        std::string desk_lock;
        std::string market;
        std::string message;
    };
    const DeskCase desk_cases[] = {
        {"not connected", false, true, "", "open", "Connect first."},
        {"not armed", true, false, "", "open",
         "Start trading first. Manual orders go out only from the desk that is armed."},
        {"the desk lock", true, true, "halted for the day", "open",
         "Desk lock: halted for the day. Manual order not sent."},
        {"the market closed", true, true, "", "closed",
         "Manual limit orders go out during the regular session only (9:30 AM to 4:00 PM ET)."},
    };
    for (const DeskCase& c : desk_cases) {
        SCOPED_TRACE(c.name);
        desk_host.set_connected(c.connected);
        desk_host.set_armed(c.armed);
        const std::string lock = c.desk_lock;
        router.set_desk_lock([lock] { return lock; });
        context.set_market_text(c.market);

        const ManualOrderCheck check = manual.validate(limit_buy("AAPL", 10, 187.5));
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.message, c.message);
    }
    EXPECT_TRUE(manual.results().empty());
    EXPECT_EQ(desk_host.wakes(), 0);
    EXPECT_EQ(desk_host.operations(), 0);
    EXPECT_TRUE(desk_host.saved().empty());
    EXPECT_FALSE(paper.has_resting("L1")) << "nothing was placed";
}

// A request the checks pass is listed as queued and wakes the worker; one
// they refuse, or one while the desk loop is not running, is not queued.
TEST_F(ManualDeskTest, OnlyARequestThatPassesIsQueuedAndItWakesTheWorker) {
    desk_host.put_row(flat_row("AAPL"));
    desk_host.put_quote("AAPL", 187.90, 188.00, 187.95);
    std::int64_t id = 0;
    EXPECT_EQ(manual.enqueue(limit_buy("AAPL", 0, 187.5), id), "Enter a whole share quantity above 0.");
    desk_host.set_running(false);
    EXPECT_EQ(manual.enqueue(limit_buy("AAPL", 10, 187.5), id),
              "The desk loop is not running \u2014 Connect and Start trading first");
    EXPECT_TRUE(manual.results().empty());
    EXPECT_EQ(desk_host.wakes(), 0);

    desk_host.set_running(true);
    ASSERT_EQ(manual.enqueue(limit_buy("aapl", 10, 187.5), id), "");
    EXPECT_EQ(id, 1);
    EXPECT_EQ(desk_host.wakes(), 1);
    const std::vector<ManualOrderResult> results = manual.results();
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].id, 1);
    EXPECT_EQ(results[0].symbol, "AAPL");
    EXPECT_EQ(results[0].kind, "limit_buy");
    EXPECT_EQ(results[0].status, "queued");
    EXPECT_EQ(results[0].book, "swing");
    EXPECT_EQ(results[0].qty, 10);
    EXPECT_DOUBLE_EQ(results[0].price, 187.5);
    EXPECT_FALSE(results[0].live);
    EXPECT_EQ(desk_host.operations(), 0) << "nothing runs before the worker drains";
}

// A paper buy under the ask rests: the row follows the manual order and is
// written back and saved once; its cancel empties the row's order again.
TEST_F(ManualDeskTest, APaperBuyRestsAndItsCancelClearsTheRow) {
    desk_host.put_row(flat_row("AAPL"));
    desk_host.put_quote("AAPL", 187.90, 188.00, 187.95);
    paper.update_quote("AAPL", 187.90, 188.00, 187.95);

    const ManualOrderResult bought = queue_and_run(limit_buy("AAPL", 10, 187.5));
    EXPECT_EQ(bought.status, "working");
    const SymbolState row = *desk_host.row("AAPL");
    ASSERT_FALSE(row.pending_order_id.empty());
    EXPECT_EQ(bought.message, "Buy 10 @ 187.50 working (" + row.pending_order_id + ")");
    EXPECT_TRUE(row.pending_manual);
    EXPECT_TRUE(row.manual_entry);
    EXPECT_EQ(row.entry_action, "MANUAL");
    EXPECT_EQ(row.exit_rule, "manual");
    EXPECT_EQ(row.entry_decision_px, 188.00);
    EXPECT_TRUE(paper.has_resting(row.pending_order_id));
    ASSERT_EQ(desk_host.saved().size(), 1U);
    EXPECT_EQ(desk_host.saved()[0].pending_order_id, row.pending_order_id);

    const ManualOrderResult canceled = queue_and_run(request_of("AAPL", ManualOrderKind::cancel, 0, 0));
    EXPECT_EQ(canceled.status, "canceled");
    EXPECT_EQ(canceled.message, "Canceled " + row.pending_order_id);
    const SymbolState after = *desk_host.row("AAPL");
    EXPECT_TRUE(after.pending_order_id.empty());
    EXPECT_FALSE(after.working);
    EXPECT_FALSE(after.pending_manual);
    EXPECT_FALSE(after.manual_entry);
    EXPECT_FALSE(paper.has_resting(row.pending_order_id));
    EXPECT_EQ(desk_host.operations(), 2) << "each run is a desk operation";
    const std::vector<ManualOrderResult> results = manual.results();
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(results[1].id, 1);
    EXPECT_EQ(results[3].id, 2);
}

// A buy the order road refuses leaves the row as it was and is not saved.
TEST_F(ManualDeskTest, ABuyTheRouterRefusesLeavesTheRowAsItWas) {
    desk_host.put_row(flat_row("AAPL"));
    desk_host.put_quote("AAPL", 187.90, 188.00, 187.95);
    router_host.set_armed(false);

    const ManualOrderResult result = queue_and_run(limit_buy("AAPL", 10, 187.5));
    EXPECT_EQ(result.status, "rejected");
    const SymbolState row = *desk_host.row("AAPL");
    EXPECT_TRUE(row.pending_order_id.empty());
    EXPECT_FALSE(row.manual_entry);
    EXPECT_TRUE(row.entry_action.empty());
    EXPECT_TRUE(desk_host.saved().empty());
    EXPECT_FALSE(paper.has_resting("L1")) << "nothing was placed";
}

// What the worker finds when it runs a queued request decides, not what
// stood when it was queued.
TEST_F(ManualDeskTest, TheWorkerChecksEachRequestAgainWhenItRunsIt) {
    desk_host.put_row(flat_row("AAPL"));
    desk_host.put_row(flat_row("MSFT"));
    std::int64_t id = 0;
    ASSERT_EQ(manual.enqueue(limit_buy("AAPL", 1, 10), id), "");
    ASSERT_EQ(manual.enqueue(limit_buy("MSFT", 1, 10), id), "");
    desk_host.remove_row("MSFT");
    context.set_market_text("closed");

    manual.drain();
    const std::vector<ManualOrderResult> results = manual.results();
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(results[2].symbol, "AAPL") << "arrival order";
    EXPECT_EQ(results[2].status, "rejected");
    EXPECT_EQ(results[2].message,
              "Manual limit orders go out during the regular session only (9:30 AM to 4:00 PM ET).");
    EXPECT_EQ(results[3].symbol, "MSFT");
    EXPECT_EQ(results[3].status, "rejected");
    EXPECT_EQ(results[3].message, "MSFT is no longer on the Monitor");
    EXPECT_FALSE(desk_host.row("AAPL")->working);
    EXPECT_TRUE(desk_host.saved().empty());
    EXPECT_FALSE(paper.has_resting("L1")) << "nothing was placed";
}

// A paper stop under a bot position is the desk's own: set on the row,
// checked each pass.
TEST_F(ManualDeskTest, APaperStopIsSetOnTheRow) {
    desk_host.put_row(held_row("AAPL", 10, 52));
    desk_host.put_quote("AAPL", 49.95, 50.05, 50.00);

    const ManualOrderResult result = queue_and_run(request_of("AAPL", ManualOrderKind::stop_loss, 10, 49));
    EXPECT_EQ(result.status, "done");
    EXPECT_EQ(result.side, "sell");
    EXPECT_EQ(result.message,
              "Stop set at 49.00 (paper: checked every pass in the regular session). The bot's trail may tighten "
              "it, never loosen it");
    const SymbolState after = *desk_host.row("AAPL");
    EXPECT_EQ(after.stop_price, 49);
    EXPECT_EQ(after.manual_stop, 49);
    EXPECT_EQ(desk_host.saved().size(), 1U);
}

// Handing a manual position to the bot seeds its stop and target from the
// book's multiples of the ATR; a manual stop that is tighter stays.
TEST_F(ManualDeskTest, HandingAPositionToTheBotSeedsItsStopAndTarget) {
    SettingsRecord swing = settings.book(BookKind::swing_long);
    swing.atr_stop_mult = 1.5;
    swing.atr_profit_mult = 3;
    settings.apply_book(BookKind::swing_long, swing, false);
    for (const double manual_stop : {0.0, 98.0}) {
        SCOPED_TRACE(manual_stop);
        SymbolState row = held_row("AAPL", 10, 100);
        row.manual_entry = true;
        row.manual_stop = manual_stop;
        row.exit_rule = "manual";
        row.snapshots[3].atr = 2;
        desk_host.put_row(row);

        const ManualOrderResult last = queue_and_run(request_of("AAPL", ManualOrderKind::hand_to_bot, 0, 0));
        EXPECT_EQ(last.status, "done");
        const SymbolState after = *desk_host.row("AAPL");
        EXPECT_FALSE(after.manual_entry);
        EXPECT_EQ(after.entry_lead, "Manual");
        EXPECT_DOUBLE_EQ(after.target_price, 106);
        if (manual_stop > 0) {
            EXPECT_DOUBLE_EQ(after.stop_price, 98) << "the manual stop is tighter";
            EXPECT_EQ(last.message, "Handed to the bot: stop 98.00, target 106.00. The bot's exits now apply");
        } else {
            EXPECT_DOUBLE_EQ(after.stop_price, 97);
            EXPECT_EQ(last.message, "Handed to the bot: stop 97.00, target 106.00. The bot's exits now apply");
        }
    }
}

// Without an ATR the bot cannot place its stop: nothing changes.
TEST_F(ManualDeskTest, HandingAPositionWithoutAtrChangesNothing) {
    SymbolState row = held_row("AAPL", 10, 100);
    row.manual_entry = true;
    row.stop_price = 95;
    desk_host.put_row(row);

    const ManualOrderResult last = queue_and_run(request_of("AAPL", ManualOrderKind::hand_to_bot, 0, 0));
    EXPECT_EQ(last.status, "rejected");
    EXPECT_EQ(last.message, "No ATR yet for AAPL \u2014 try again after the next pass");
    const SymbolState after = *desk_host.row("AAPL");
    EXPECT_TRUE(after.manual_entry);
    EXPECT_DOUBLE_EQ(after.stop_price, 95);
    EXPECT_TRUE(desk_host.saved().empty());
}

// Live, a stop rests at the broker for the whole lot.
TEST_F(ManualDeskTest, ALiveStopRestsAtTheBroker) {
    go_live();
    SymbolState row = held_row("AAPL", 10, 168.25);
    row.last_price = 170;
    row.scaled_out = true;
    desk_host.put_row(row);

    const ManualOrderResult last = queue_and_run(request_of("AAPL", ManualOrderKind::stop_loss, 10, 160));
    EXPECT_EQ(last.status, "done");
    EXPECT_TRUE(last.live);
    EXPECT_EQ(last.message, "Stop 160.00 resting at the broker (GTC). The bot's trail may tighten it, never loosen it");
    ASSERT_EQ(live_broker.calls.size(), 1U);
    EXPECT_EQ(live_broker.calls[0].rfind("place ", 0), 0U) << live_broker.calls[0];
    EXPECT_NE(live_broker.calls[0].find(" stop sell 10 "), std::string::npos) << live_broker.calls[0];
    EXPECT_FALSE(desk_host.row("AAPL")->resting_stop_id.empty());
}

// Live, a sell goes out only once the lot's resting stop is cancelled; a
// stop the broker will not cancel keeps the sell back and stays the row's.
TEST_F(ManualDeskTest, ALiveSellWaitsForItsStopToBeCancelled) {
    go_live();
    SymbolState row = held_row("AAPL", 10, 168.25);
    row.last_price = 170;
    row.scaled_out = true;
    row.resting_stop_id = "S1";
    row.resting_stop_price = 160;
    row.resting_stop_qty = 10;
    row.stop_price = 160;
    desk_host.put_row(row);
    live_broker.live.insert("S1");
    live_broker.cancel_failures["S1"] = 1'000;

    const ManualOrderResult last = queue_and_run(request_of("AAPL", ManualOrderKind::limit_sell, 10, 170));
    EXPECT_EQ(last.status, "rejected");
    EXPECT_EQ(last.message, "A working stop/target could not be cancelled \u2014 nothing sent");
    for (const std::string& call : live_broker.calls) {
        EXPECT_EQ(call.find(" limit "), std::string::npos) << "no sell beside a live stop: " << call;
    }
    EXPECT_EQ(desk_host.row("AAPL")->resting_stop_id, "S1");
}

}  // namespace
}  // namespace kestrune
