#pragma once

#include <cstddef>

#include "orders/cash_settlement_book.h"
#include "orders/paper_booked_fills.h"
#include "orders/paper_ledger.h"

namespace kestrune {

struct CompletedBookings {
    std::size_t bookings = 0;  // claims whose records are now all written
    std::size_t records = 0;   // records that were missing and are written now
};

// Completes the bookings a kill or a failed write cut short between their
// claim and their last record: for each claimed fill not noted written, its
// paper_fills.jsonl line, ledger trade and pending settlement are written
// where their files do not hold them yet (each keyed by the fill), and the
// booking is noted written once all three are. Each completion is logged.
// Runs at start, in the desk's data folder, before any new booking.
CompletedBookings complete_paper_bookings(PaperBookedFills& booked, PaperLedger& ledger,
                                          CashSettlementBook& settlements);

}  // namespace kestrune
