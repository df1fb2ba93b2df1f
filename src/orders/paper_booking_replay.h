#pragma once

#include <cstddef>
#include <functional>

#include <nlohmann/json.hpp>

#include "foundation/result.h"
#include "orders/cash_settlement_book.h"
#include "orders/paper_booked_fills.h"
#include "orders/paper_ledger.h"

namespace kestrune {

struct CompletedBookings {
    std::size_t bookings = 0;  // claims whose records are now all written
    std::size_t records = 0;   // records that were missing and are written now
};

// When bookings are completed: at a start, after a kill or a failed write
// cut them short; or while the desk runs, once the files a failed write
// left behind can be written (each failure was named as it happened, so
// only what gets written is logged).
enum class CompletionRun { at_start, while_running };

// Writes a booking's trade journal record (BookedFillRecords::journal_trade)
// unless the journal holds it already: true when it wrote it.
using TradeRecordCompletion = std::function<Result<bool>(const nlohmann::json& journal_trade)>;

// Completes the bookings a kill or a failed write cut short between their
// claim and their last record: for each claimed fill not noted written, its
// paper_fills.jsonl line, ledger trade, pending settlement and trade
// journal record are written where they are not held yet (each keyed by the
// fill), and the booking is noted written once all are. Each completion is
// logged. Runs in the desk's data folder: at start before any new booking,
// and while the desk runs between its bookings.
CompletedBookings complete_paper_bookings(PaperBookedFills& booked, PaperLedger& ledger,
                                          CashSettlementBook& settlements,
                                          const TradeRecordCompletion& complete_trade_record,
                                          CompletionRun run = CompletionRun::at_start);

}  // namespace kestrune
