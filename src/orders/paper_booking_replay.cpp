/*
 * Finishes paper bookings that were claimed but may lack some of their records. Open claims are
 * taken in claim order, and each is checked against the fills log, the ledger, the settlement book
 * and the trade journal by the fill's key or its journal record. What is missing gets written, and
 * a claim is closed only when none of its records failed. A claim left open comes round again on a
 * later run, which passes over the records that already went through.
 */
#include "orders/paper_booking_replay.h"

#include <set>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "orders/paper_fills_log.h"

namespace kestrune {

CompletedBookings complete_paper_bookings(PaperBookedFills& booked, PaperLedger& ledger,
                                          CashSettlementBook& settlements,
                                          const TradeRecordCompletion& complete_trade_record, CompletionRun run) {
    const bool at_start = run == CompletionRun::at_start;
    CompletedBookings done;
    const std::vector<BookedFill> open = booked.unwritten();
    if (open.empty()) return done;
    // Without the log's keys a line could be written twice: such bookings
    // stay open for the next start.
    const Result<std::set<std::string>> logged = read_paper_fill_keys();
    if (!logged.ok() && at_start) {
        log_error("PAPER", "Could not read paper_fills.jsonl to complete bookings: " + logged.error());
    }
    // Each claim from unwritten() must carry its records, which are dereferenced without a test.
    for (const BookedFill& fill : open) {
        const BookedFillRecords& records = *fill.records;
        const std::string key = booked_fill_key(fill);
        std::vector<std::string> written;
        // With the log's keys unreadable this starts false: the other records are still attempted,
        // but the claim stays open.
        bool whole = logged.ok();
        if (logged.ok() && !logged->contains(key) && records.fills_line.quantity >= 1) {
            const Status line = append_paper_fill(records.fills_line);
            whole = whole && line.ok();
            if (line.ok()) written.push_back("paper_fills.jsonl line");
        }
        // counted() is also false while the ledger's last save has failed. add_trade then only
        // saves again for a key it already holds, so the P&L is not added twice.
        if (records.ledger && !ledger.counted(key)) {
            const PaperLedgerTrade& trade = *records.ledger;
            const Status counted = ledger.add_trade(trade.tape, trade.side, trade.strategy, trade.action, trade.pnl, key);
            whole = whole && counted.ok();
            if (counted.ok()) written.push_back("ledger trade");
        }
        if (records.settlement_proceeds > 0 && !settlements.holds(key)) {
            const Status added = settlements.add(true, OrderSide::sell, records.settlement_proceeds, key, fill.ts_ms);
            whole = whole && added.ok();
            if (added.ok()) written.push_back("pending settlement");
        }
        if (!records.journal_trade.is_null()) {
            const Result<bool> journaled = complete_trade_record(records.journal_trade);
            if (!journaled.ok() && at_start) {
                log_error("PAPER", "Could not complete the trade journal record of paper fill " + key + ": " +
                                       journaled.error());
            }
            whole = whole && journaled.ok();
            // A value of false means the journal already had the record: that completes the
            // booking but is not listed as written.
            if (journaled.ok() && journaled.value()) written.push_back("trade journal record");
        }
        if (!written.empty()) {
            std::string list;
            for (const std::string& item : written) list += (list.empty() ? "" : ", ") + item;
            if (at_start) {
                log_error("PAPER", "Completed the booking of paper fill " + key + " that a stop cut short: " + list);
            } else {
                log_info("PAPER", "Wrote what a failed write left out of the booking of paper fill " + key + ": " + list);
            }
            done.records += written.size();
        }
        // Example: the log line is written but the ledger save fails, so the claim stays open; the
        // next run finds the line's key and retries the ledger.
        if (whole) {
            booked.written(fill);
            ++done.bookings;
        }
    }
    return done;
}

}  // namespace kestrune
