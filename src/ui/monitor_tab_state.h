#pragma once

#include <array>
#include <string>

#include <imgui.h>

#include "ui/manual_order_view.h"

namespace kestrune::ui {

// The ticker box's suggestion popup: open while the box is in use.
struct TickerPopup {
    bool open = false;
    ImVec2 anchor_min{0, 0};
    ImVec2 anchor_max{0, 0};
};

// What the Monitor tab keeps between frames. UI thread only.
struct MonitorTabState {
    std::string selected;  // the selected symbol; empty when none
    int add_side = 0;      // 0 long, 1 short
    std::array<char, 32> ticker{'A', 'A', 'P', 'L', '\0'};
    TickerPopup popup;
    ManualTicket ticket;
    PendingManualOrder pending;
};

}  // namespace kestrune::ui
