#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "market/order_side.h"
#include "orders/cash_settlement_book.h"
#include "orders/day_trade_book.h"
#include "orders/paper_booking_replay.h"

namespace kestrune {

// What the booking of one live order's fill writes beside the row, kept
// with its claim so that a booking a kill cut short is completed at the
// next start as it was meant.
struct LiveFillRecords {
    std::string order_id;  // the broker's order: its fill is booked once
    std::string symbol;
    std::int64_t ts_ms = 0;                   // the booking's time, which its day trade carries
    std::optional<OrderSide> day_trade_side;  // the day-trade leg, when the side is known
    double settlement = 0;                    // a cash account's sale proceeds, else 0
    // The trade journal's record as the journal prepared it; null for none.
    nlohmann::json journal_trade;
};

// The key of a live order's sale among the pending settlements.
std::string live_fill_key(const std::string& symbol, const std::string& order_id);

// The live orders whose fills the desk booked, kept in live_booked_fills.jsonl
// (in the calling thread's data folder). The broker sync books an order's
// fill from the broker's record of the order, and a restart that finds the
// row as it stood before the booking reads the same record again: the claim
// tells it the records are written (or are being completed), so only the
// row follows the order.
//
// A booking is claimed, with its records, before any of them is written;
// once all are, a "written" line follows. A booking whose claim cannot be
// written writes none of its records until it can. A start completes the claims
// without one (complete_live_bookings in fill_books), each record keyed so
// that writing it again is harmless.
//
// Threads: any thread may call any operation; each holds `mutex_` for its
// whole run, the file append included. The mutex is a leaf apart from the
// log and the file-health lock.
class LiveBookedFills {
public:
    // Reads the file; a missing one holds no claim.
    Status read();
    // Notes the order's fill as booked for this run; false when it already
    // was (also in an earlier run).
    bool reserve(const std::string& order_id);
    // Appends the claim with its records, before any of them is written,
    // and returns the append's outcome: a caller writes no record of a
    // claim that failed, and claims it again later.
    [[nodiscard]] Status write_claim(const LiveFillRecords& records);
    // Notes that every record of the order's booking is written.
    void written(const std::string& order_id);
    // The claims whose records may not all be written, in claim order.
    std::vector<LiveFillRecords> unwritten() const;

private:
    Status append_locked(const nlohmann::json& line);

    mutable std::mutex mutex_;
    std::set<std::string> booked_;
    std::vector<LiveFillRecords> unwritten_;
    FileHealth health_{"ENGINE", "Writing live_booked_fills.jsonl"};
};

// Completes the live bookings a kill or a failed write cut short between
// their claim and their last record: the day trade, the pending settlement
// and the trade journal record are written where they are not held yet, and
// the booking is noted written once all are. Each completion is logged.
// Runs at start, in the desk's data folder, before any new booking; returns
// how many records were missing and are written now. Runs again while the
// desk runs, between its bookings, for the claims a failed write left open.
std::size_t complete_live_bookings(LiveBookedFills& booked, DayTradeBook& day_trades,
                                   CashSettlementBook& settlements,
                                   const TradeRecordCompletion& complete_trade_record,
                                   CompletionRun run = CompletionRun::at_start);

}  // namespace kestrune
