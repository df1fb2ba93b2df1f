/*
 * Syncs paper fills into the row first, then rereads its holding, which a fill may change; live
 * trading skips all of it.
 */
#include "desk/engine.h"

namespace kestrune {

void Engine::pass_paper_fills(SymbolPassWork& work) {
    if (work.views->desk.live_trading) return;
    sync_paper_fill(work.row, work.atr);
    if (work.price > 0) mark_paper_book(work.row, work.price);
    work.holding = work.row.holding && work.row.qty > 0;
}

}  // namespace kestrune
