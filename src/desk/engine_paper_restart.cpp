// Starting the paper account over: the paper book, its ledger, its day
// trades and booked fills, the rows it held and a new equity series.

#include <string>
#include <vector>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

Status Engine::restart_paper() {
    const ScopedDataFolder folder_guard(desk_folder_);
    std::int64_t generation = 0;
    Status reset;
    {
        // No pass may book into the old book's rows while it is replaced.
        const std::scoped_lock operations(desk_operations_mutex_);
        const std::vector<PaperPosition> held = paper_.positions();
        // The book starts over in memory even when its files cannot be
        // rewritten, so the rows follow it whatever the outcome; each file
        // records its own failure.
        reset = paper_.restart_session();
        books_.restart_paper();
        const Result<AccountBalances> balances = paper_.account();
        const EngineLock lock(mutex_);
        const bool live = live_trading();
        generation = account_.restart_paper(balances, live);
        if (live) {
            sync_.request();
        } else {
            for (const PaperPosition& position : held) {
                const auto found = symbols_.find(position.symbol);
                if (found == symbols_.end()) continue;
                SymbolState& row = found->second;
                row.reset_to_flat();
                row.drop_in_flight();
            }
        }
    }
    account_.start_paper_curve(generation, paper_.account());
    log_info("PAPER", "Paper trading tests restarted to a clean fresh start");
    return reset;
}

}  // namespace kestrune
