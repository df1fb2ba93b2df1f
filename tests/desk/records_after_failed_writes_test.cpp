/*
 * Plays one sale on a desk whose journal, day-trade or settlement file is unwritable at that
 * moment, then checks that the sale turns up there exactly once after the file is mended. Each
 * case picks a record kind and either a live or a paper desk. The order of steps carries the test:
 * the shares are held before the file is broken, the sale fills while it is broken, and a count of
 * 0 is asserted before mending. Two further passes of the same running engine must then both count
 * 1.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/live_desk_on_a_folder.h"
#include "desk/paper_session_desk.h"
#include "desk/unwritable_file.h"
#include "journal/journal_paths.h"
#include "orders/day_trade_book.h"
#include "support/temp_dir.h"

// A record of a booking whose claim was written, whose own file could not
// be written for that one booking: once the file can be written again the
// running desk writes the record, once, without a restart, live and paper.

namespace kestrune {
namespace {

using testing::manual;
using testing::UnwritableFile;

enum class Record { journal_line, day_trade, settlement };

struct Case {
    const char* name;
    Record record;
    bool live;
};

// The folder is joined to the file name as it stands, so data must end in a slash. The journal's
// path also depends on the clock, so pass the desk's own.
std::string path_of(Record record, const std::string& data, const Clock& wall) {
    switch (record) {
        case Record::journal_line: return journal_session_path(data, wall.now_ms(), wall);
        case Record::day_trade: return data + "day_trades.jsonl";
        case Record::settlement: return data + "cash_settle.json";
    }
    return "";
}

// How many times the record's file holds the one sale.
std::size_t held_in_file(Record record, const std::string& data) {
    switch (record) {
        case Record::journal_line: {
            std::size_t sales = 0;
            for (const nlohmann::json& trade : testing::journal_records(data, "trade")) {
                // Buys are journalled as trades too, so only sells count; a line without a side
                // counts as none.
                sales += trade.value("order_side", "") == "sell" ? 1 : 0;
            }
            return sales;
        }
        case Record::day_trade: {
            const Result<std::vector<DayTradeRecord>> lines = read_day_trade_jsonl(data + "day_trades.jsonl");
            std::size_t sales = 0;
            // A failed read yields an empty list, hence a count of 0. The conditional makes a
            // temporary vector, which the range-for keeps alive for the whole loop.
            for (const DayTradeRecord& line : lines.ok() ? lines.value() : std::vector<DayTradeRecord>{}) {
                sales += line.side == OrderSide::sell ? 1 : 0;
            }
            return sales;
        }
        case Record::settlement: {
            // With exceptions off, text that does not parse gives a discarded value, which is not
            // an array and counts as 0. Every pending entry counts, whatever it belongs to.
            const nlohmann::json pending =
                nlohmann::json::parse(testing::file_text(data + "cash_settle.json"), nullptr, false);
            return pending.is_array() ? pending.size() : 0;
        }
    }
    return 0;
}

class RecordsAfterFailedWrites : public ::testing::TestWithParam<Case> {};

TEST_P(RecordsAfterFailedWrites, TheSaleIsWrittenOnceWhenTheFileCanBeWrittenAgain) {
    const Case& c = GetParam();
    if (c.live) {
        // The trader's stop sells the 10 shares held.
        testing::LiveDeskOnAFolder desk;
        desk.open_desk();
        desk.place_stop();
        const std::string data = desk.folder.data();
        // Broken only after the stop is placed, so that the fill's booking is what meets the
        // unwritable file.
        UnwritableFile broken(path_of(c.record, data, desk.folder.wall));
        desk.fill_working_order();
        ASSERT_TRUE(desk.engine->sync().sync());
        // Without this check, the later count of 1 could come from a write that never failed.
        ASSERT_EQ(held_in_file(c.record, data), 0U) << "the write failed";
        broken.mend();
        // The first sync shows the record written, the second that it is not written again: the
        // count stays 1.
        for (int sync = 1; sync <= 2; ++sync) {
            SCOPED_TRACE(sync);
            ASSERT_TRUE(desk.engine->sync().sync());
            EXPECT_EQ(held_in_file(c.record, data), 1U);
            desk.expect_the_sale_booked_once();
            EXPECT_TRUE(desk.engine->books().day_trade_history_known(true));
            EXPECT_TRUE(desk.engine->books().settlements_known());
        }
        return;
    }
    // A paper buy of 10, then their sale.
    testing::TempDir folder;
    const std::string root = folder.str() + "/";
    const std::string data = root + "data/";
    testing::SessionDesk desk(root, 0);
    ASSERT_TRUE(desk.start());
    std::int64_t id = 0;
    static_cast<void>(desk.engine->manual_orders().enqueue(manual("AAPL", ManualOrderKind::limit_buy, 10, 100.01), id));
    desk.engine->tick_once();
    ASSERT_EQ(desk.paper->position_qty("AAPL"), 10);
    UnwritableFile broken(path_of(c.record, data, desk.wall));
    desk.advance(testing::kStepMs);
    static_cast<void>(desk.engine->manual_orders().enqueue(manual("AAPL", ManualOrderKind::limit_sell, 10, 99.99), id));
    desk.engine->tick_once();
    // A position of 0 proves the sale filled, so the empty count below is not for want of a sale.
    ASSERT_EQ(desk.paper->position_qty("AAPL"), 0);
    ASSERT_EQ(held_in_file(c.record, data), 0U) << "the write failed";
    broken.mend();
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        desk.advance(testing::kStepMs);
        desk.engine->tick_once();
        EXPECT_EQ(held_in_file(c.record, data), 1U);
        EXPECT_EQ(desk.engine->books().unwritten_bookings().size(), 0U);
        EXPECT_TRUE(desk.engine->books().settlements_known());
    }
    desk.engine->stop();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The names become test name suffixes, so each must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Files, RecordsAfterFailedWrites,
                         ::testing::Values(Case{"live_journal_line", Record::journal_line, true},
                                           Case{"live_day_trade", Record::day_trade, true},
                                           Case{"live_settlement", Record::settlement, true},
                                           Case{"paper_journal_line", Record::journal_line, false},
                                           Case{"paper_settlement", Record::settlement, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune
