// The row-table steps the broker sync works through: copies of the rows it
// settles with broker calls, and their way back into the table.

#include <functional>
#include <vector>

#include "desk/engine.h"

namespace kestrune {

std::vector<SymbolState> Engine::rows_where(const std::function<bool(const SymbolState&)>& pick) const {
    std::vector<SymbolState> rows;
    const EngineLock lock(mutex);
    for (const auto& entry : symbols) {
        if (pick(entry.second)) rows.push_back(entry.second);
    }
    return rows;
}

void Engine::put_back_and_store(const SymbolState& row) {
    // Queued as it goes back and written once Engine::mutex is let go, as
    // every desk write is, still before the sync asks the broker anything
    // more: the file never trails an order the broker was asked about.
    {
        const EngineLock lock(mutex);
        if (!put_back_synced_row(row)) return;
        queue_write(RowSaveWrite{row});
    }
    flush_desk_writes();
}

bool Engine::put_back_synced_row(const SymbolState& row) {
    const EngineLock lock(mutex);
    const auto found = symbols.find(row.symbol);
    if (found == symbols.end()) return false;
    const double mark = found->second.last_price;
    const double unrealized = found->second.unrealized_pnl;
    found->second = row;
    found->second.last_price = mark;
    found->second.unrealized_pnl = unrealized;
    return true;
}

}  // namespace kestrune
