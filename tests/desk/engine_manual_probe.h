#pragma once

#include <string>

#include "desk/engine.h"

namespace kestrune {

// The desk state the manual-order and exit-fallback tests set by hand.
struct EngineManualProbe {
    static void set_market_text(Engine& engine, const std::string& text) { engine.market_.set_market_text(text); }
    static void set_account(Engine& engine, const AccountBalances& balances) {
        engine.account_.store_snapshot(balances);
    }
};

}  // namespace kestrune
