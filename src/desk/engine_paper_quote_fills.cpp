#include "desk/engine.h"

namespace kestrune {

void Engine::book_paper_quote_fills(const std::string& ticker) {
    // Under the pass's desk operations lock, as the sync books under its
    // own: the row is booked where it stands, before the pass copies it.
    const EngineLock lock(mutex);
    const auto row = symbols.find(ticker);
    if (row == symbols.end()) return;
    sync_paper_fill(row->second, 0);
    static_cast<void>(store.save_symbol(row->second));
}

}  // namespace kestrune
