#pragma once

#include <string>

#include "ui/off_thread_step.h"

namespace kestrune::ui {

// What "Connect" or "Disconnect" came back with: the Connection tab's status
// line and the note beside the button (empty after a good connect).
struct ConnectOutcome {
    std::string status_line;
    std::string failure;
};

// What "Enable live orders" or "Use paper book" came back with: the line
// the desk logged for the switch, or why it did not switch (empty when
// nothing changed); refused when the desk refused, not when the trader's
// "Cancel" stopped it.
struct LiveSwitchOutcome {
    std::string line;
    bool refused = false;
};

// What the start-up's vault step did to the desk.
struct VaultStartOutcome {
    // The vault's keys reached the desk: the Connection fields reload.
    bool keys_applied = false;
};

// The window's steps that wait on the network, each on a thread of its own
// so the frame loop never does. Interface thread only.
struct NetworkSteps {
    // Start-up, with an account session: the broker keys into the vault and
    // back. "Connect" waits for it, so it never connects with keys the vault
    // is about to replace.
    OffThreadStep<VaultStartOutcome> vault_keys;
    // Start-up: the calibration from the origin, then through the account
    // server's hook. Nothing waits for it; the desk answers from its local
    // table meanwhile.
    OffThreadStep<bool> calibration;
    // "Connect" (with the vault save after it) and "Disconnect".
    OffThreadStep<ConnectOutcome> connection;
    // The live-orders confirmation: the broker's positions read and the sync
    // of going live, or back to the paper book.
    OffThreadStep<LiveSwitchOutcome> live_switch;
    // "Run scout" and the auto-scout switch: they wait for a connect or a
    // stop under way, which wait on the broker. The outcome is the desk's
    // own Scout status line.
    OffThreadStep<bool> scout_start;

    // Ends every step in flight and joins its thread; idempotent. Runs
    // before the desk shuts down.
    void shut_down() {
        connection.shut_down();
        live_switch.shut_down();
        scout_start.shut_down();
        vault_keys.shut_down();
        calibration.shut_down();
    }
};

}  // namespace kestrune::ui
