#pragma once

#include "orders/broker_reconciliation.h"

namespace kestrune {

// The positions read as the row's pending order takes it: while a read
// still lags the executions earlier syncs booked (on the way to what they
// left, and within the reads a lag may last), the shares those executions
// left; else the read. A partly filled entry that took the lagging read's
// shares would hold again what a stop of it sold since.
PositionRead position_seen_past_lag(const PositionRead& read, const UnshownFills& unshown, double avg_price);

}  // namespace kestrune
