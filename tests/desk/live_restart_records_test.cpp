#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/data_file_edits.h"
#include "desk/fault_matrix_support.h"
#include "desk/live_desk_on_a_folder.h"

// A live desk killed between the steps of a live booking or of a
// protective order's placement, started again on what the kill left: every
// fill the broker made is journaled, counted as a day trade and, in a cash
// account, left pending settlement exactly once.

namespace kestrune {
namespace {

using testing::manual;

constexpr const char* kTicker = testing::kLiveTicker;
constexpr double kPrice = testing::kLivePrice;
constexpr double kStop = testing::kLiveStop;
using testing::LiveDeskOnAFolder;

// A kill after the broker booked an order of the desk (the trader's
// protective stop, or a buy) and before the row that names it was saved:
// the order fills while no desk runs, and the desk started again finds it
// by its client id and books its fill once.
TEST(LiveRestartRecords, AnOrderWhoseRowWasNotSavedWhenTheBrokerTookItIsFoundAndItsFillBooked) {
    struct Case {
        const char* name;
        ManualOrderKind kind;
        std::int32_t shares;
        double price;
        const char* side;
        std::int32_t held_before;
        std::int32_t held_after;
    };
    const Case cases[] = {
        {"a protective stop", ManualOrderKind::stop_loss, 10, kStop, "sell", 10, 0},
        {"a buy", ManualOrderKind::limit_buy, 5, kPrice + 0.01, "buy", 0, 5},
        {"a sale", ManualOrderKind::limit_sell, 4, kPrice - 0.01, "sell", 10, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveDeskOnAFolder desk(c.held_before);
        desk.open_desk();
        if (c.held_before > 0) {
            ASSERT_EQ(desk.engine->symbol_row(kTicker)->qty, c.held_before);
        }
        desk.book.when_next_booked([&desk] { desk.keep_state(); });
        desk.trade(c.kind, c.shares, c.price);
        ASSERT_TRUE(std::filesystem::exists(desk.kept_db()));
        desk.engine.reset();
        desk.restore_state();
        desk.fill_working_order();

        desk.open_desk();
        ASSERT_TRUE(desk.engine->sync().sync());
        ASSERT_TRUE(desk.engine->sync().sync());
        desk.expect_booked_once(c.side, c.shares, c.price);
        EXPECT_EQ(desk.engine->symbol_row(kTicker)->qty, c.held_after);

    }
}

// A kill at each point of a live booking's writes (its claim, day trade,
// pending settlement, trade record, the note that all are written), always
// before the row was saved as booked: the desk started again reads the
// order's fill again, and again, and holds each record of it exactly once.
TEST(LiveRestartRecords, AKillBetweenALiveBookingsRecordsAndItsRowLeavesEachRecordOnce) {
    enum class Cut { after_claim, after_day_trade, after_settlement, after_trade_record, after_written };
    for (const Cut cut :
         {Cut::after_claim, Cut::after_day_trade, Cut::after_settlement, Cut::after_trade_record, Cut::after_written}) {
        SCOPED_TRACE(static_cast<int>(cut));
        LiveDeskOnAFolder desk;
        desk.open_desk();
        desk.place_stop();
        desk.engine.reset();
        desk.keep_state();
        desk.fill_working_order();
        desk.open_desk();
        desk.expect_the_sale_booked_once();
        desk.engine.reset();

        // The files as the kill leaves them: the row as before the booking,
        // the records after the cut gone.
        desk.restore_state();
        const std::string data = desk.folder.data();
        if (cut != Cut::after_written) {
            testing::keep_lines(data + "live_booked_fills.jsonl", [](const nlohmann::json& line) { return !line.contains("written"); });
        }
        if (cut < Cut::after_trade_record) {
            testing::keep_lines(testing::day_file_of(data), [](const nlohmann::json& line) { return line.value("kind", "") != "trade"; });
        }
        if (cut < Cut::after_settlement) std::filesystem::remove(data + "cash_settle.json");
        if (cut < Cut::after_day_trade) std::filesystem::remove(data + "day_trades.jsonl");

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            desk.open_desk();
            ASSERT_TRUE(desk.engine->sync().sync());
            desk.expect_the_sale_booked_once();
            EXPECT_EQ(desk.engine->symbol_row(kTicker)->qty, 0);
            desk.engine.reset();
        }
    }
}

}  // namespace
}  // namespace kestrune
