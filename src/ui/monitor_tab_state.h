#pragma once

#include <array>
#include <string>
#include <vector>

#include <imgui.h>

#include "market/alpaca/alpaca_endpoints.h"
#include "market/tradier/tradier_client.h"
#include "ui/manual_order_view.h"
#include "ui/symbol_suggestions.h"
#include "ui/tape_view.h"

namespace kestrune::ui {

// The ticker box's suggestion popup: open while the box is in use.
struct TickerPopup {
    bool open = false;
    ImVec2 anchor_min{0, 0};
    ImVec2 anchor_max{0, 0};
    // What the popup listed in its last frame, remote answers first.
    std::vector<SymbolSuggestion> shown;
};

// What the Monitor tab keeps between frames. UI thread only; the search's
// worker touches none of it (see SuggestionSearch).
struct MonitorTabState {
    std::string selected;  // the selected symbol; empty when none
    int add_side = 0;      // 0 long, 1 short
    std::array<char, 32> ticker{'A', 'A', 'P', 'L', '\0'};
    TickerPopup popup;
    ManualTicket ticket;
    PendingManualOrder pending;
    // The long and short tapes' column widths, held between frames.
    TapeWidthMemory long_tape_widths;
    TapeWidthMemory short_tape_widths;
    // The ticker box's broker lookup, run off the interface thread; the
    // window ends it before the desk shuts down.
    SuggestionSearch suggestions;
    // The brokers' hosts the lookup asks (tests point them at 127.0.0.1).
    TradierEndpoints tradier_endpoints;
    AlpacaEndpoints alpaca_endpoints;
};

}  // namespace kestrune::ui
