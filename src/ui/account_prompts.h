#pragma once

#include "ui/connection_view.h"

namespace kestrune::ui {

// The two confirmations of the Connection tab's account boxes, kept for the
// whole run on the interface thread. A request stays as it was after its
// popup closes; the next opening overwrites it.
struct AccountPrompts {
    // What "Live broker orders" asks for.
    LiveOrdersRequest live_orders;
    // "Day-trade protection": the value the box was toggled to, and whether
    // the popup still waits for a button.
    bool pdt_requested = false;
    bool pdt_pending = false;
    // An account picked in the protection popup on the paper book: the
    // confirmation opens once that popup has closed.
    bool open_live_orders = false;
};

}  // namespace kestrune::ui
