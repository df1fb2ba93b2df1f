// The files a booking or a sync decided under Engine::mutex, written after
// it in the order they were decided.

#include <utility>
#include <vector>

#include "desk/desk_files.h"
#include "desk/engine.h"
#include "foundation/storage/data_folder.h"
#include "orders/paper_fills_log.h"

namespace kestrune {

void Engine::queue_write(DeskWrite write) {
    const EngineLock lock(mutex);
    queued_writes.push_back(std::move(write));
}

void Engine::flush_desk_writes() {
    if (mutex.held_by_this_thread()) return;
    const std::scoped_lock writing(desk_writes_mutex);
    std::vector<DeskWrite> writes;
    {
        const EngineLock lock(mutex);
        writes.swap(queued_writes);
    }
    if (writes.empty()) return;
    const ScopedDataFolder folder_guard(desk_folder);
    for (DeskWrite& write : writes) {
        std::visit([this](auto& one) { perform_write(one); }, write);
    }
}

void Engine::perform_write(PaperBookingWrite& write) {
    const nlohmann::json journal_trade = write.trade ? decision_journal.prepare_trade(*write.trade) : nlohmann::json();
    BookedFillRecords& records = write.records;
    if (write.claimed) {
        records.journal_trade = journal_trade;
        // A start takes a blotter line the saved book missed into the book
        // only when the desk claimed its fill: a line a mark left unwritten
        // goes before the claim, the book after it (PaperBookFilesWrite).
        paper.write_pending_blotter();
        paper_booked.write_claim(*write.claimed, records);
    }
    bool written = decision_journal.log_prepared_trade(journal_trade).ok();
    written = paper_fills_health.note(append_paper_fill(records.fills_line)).ok() && written;
    if (records.ledger) {
        const PaperLedgerTrade& trade = *records.ledger;
        written = paper_ledger.add_trade(trade.tape, trade.side, trade.strategy, trade.action, trade.pnl, write.key)
                      .ok() &&
                  written;
    }
    static_cast<void>(day_trades.record(write.symbol, write.side, false));
    if (write.sale_proceeds > 0) {
        written = settlements.add(write.cash_mode, OrderSide::sell, write.sale_proceeds, write.key,
                                  records.fills_line.ts_ms)
                      .ok() &&
                  written;
    }
    if (write.claimed && written) paper_booked.written(*write.claimed);
}

void Engine::perform_write(TradeRecordWrite& write) { static_cast<void>(decision_journal.log_trade(write.trade)); }

void Engine::perform_write(DayTradeWrite& write) {
    static_cast<void>(day_trades.record(write.symbol, write.side, true));
}

void Engine::perform_write(SettlementWrite& write) {
    static_cast<void>(settlements.add(write.cash_mode, OrderSide::sell, write.proceeds));
}

void Engine::perform_write(RowSaveWrite& write) { static_cast<void>(store.save_symbol(write.row)); }

void Engine::perform_write(EquityPeakWrite& write) { static_cast<void>(save_equity_peak(write.peak, wall)); }

void Engine::perform_write(PaperBookFilesWrite& /*write*/) { paper.write_pending_book(); }

}  // namespace kestrune
