#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/clock.h"
#include "journal/state_store.h"
#include "orders/paper_book_json.h"
#include "orders/sim_broker.h"

namespace kestrune::testing {

// The rows' tickers as settings.json's watchlist and each row in the state
// store, saved under the live or the paper mode, in the data folder (ending
// in "/"); the first step that fails says why.
[[nodiscard]] inline Status seed_watched_rows(const std::string& data_folder, const std::vector<SymbolState>& rows,
                                              bool live) {
    const ScopedDataFolder in_folder(data_folder);
    nlohmann::json watchlist = nlohmann::json::array();
    StateStore store;
    if (Status opened = store.open(data_folder + "kestrune_state.db"); !opened.ok()) return opened;
    store.set_trading_live(live);
    for (const SymbolState& row : rows) {
        watchlist.push_back(row.symbol);
        if (Status saved = store.save_symbol(row); !saved.ok()) return saved;
    }
    std::ofstream settings(data_folder + "settings.json", std::ios::binary | std::ios::trunc);
    settings << nlohmann::json{{"watchlist", watchlist}}.dump();
    if (!settings.flush()) return Status::failure("settings.json was not written");
    return Status::success();
}

// Leaves `rows` in the data folder (ending in "/") as a paper desk that ran
// before leaves them, for a desk that opens the folder next: their tickers
// are settings.json's watchlist; the paper book holds each row's shares
// (short for a short row) at the row's average price, paid from the start
// cash, as a book handed over whole (no fill waits to be booked); the row
// itself goes to the state store, which keeps its stops, targets, plan and
// resting ids (the desk takes the position from the paper book). `wall` is
// the desk's wall clock. Call it before the desk is made; the first step
// that fails says why.
[[nodiscard]] inline Status seed_desk_folder(const std::string& data_folder, Clock& wall,
                                             const std::vector<SymbolState>& rows) {
    PaperBookFile held;
    held.cash = SimBroker::kDefaultStartCash;
    for (const SymbolState& row : rows) {
        if (row.qty == 0) continue;
        const std::int32_t shares = row.is_short() ? -row.qty : row.qty;
        held.lots.push_back(PaperPosition{row.symbol, shares, row.avg_price});
        *held.cash -= shares * row.avg_price;
    }
    if (Status seeded = seed_watched_rows(data_folder, rows, false); !seeded.ok()) return seeded;
    const ScopedDataFolder in_folder(data_folder);
    SimBroker book(SimBroker::kDefaultStartCash, wall);
    return book.replace_book(paper_book_json(held));
}

// Leaves `rows` in the data folder (ending in "/") as a live desk that ran
// before leaves them: their tickers are settings.json's watchlist and each
// row goes to the state store under the live mode, its order in flight and
// resting orders with it. A desk that opens the folder starts on paper;
// going live it takes the rows' orders back, and their positions come from
// the broker's. Call it before the desk is made.
[[nodiscard]] inline Status seed_live_desk_folder(const std::string& data_folder,
                                                  const std::vector<SymbolState>& rows) {
    return seed_watched_rows(data_folder, rows, true);
}

}  // namespace kestrune::testing
