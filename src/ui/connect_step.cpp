/*
 * Runs connecting and disconnecting as one background step and brings the result back into the
 * shell state. The two start functions refuse while another network step is busy. The step returns
 * a ConnectOutcome, which settle_connection_step later moves into the status and failure lines.
 */
#include "ui/connect_step.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/storage/data_folder.h"
#include "services/vault_after_connect.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

// Under the running step's progress line the last step's outcome would read
// as this one's.
void begin_connection_step(ShellState& state, bool connecting) {
    state.status_line.clear();
    state.connect_failure.clear();
    // Connect and disconnect share one step, and this flag tells them apart: cancellable_step
    // offers a cancel only for a connect.
    state.connecting = connecting;
}

}  // namespace

bool start_connect(Engine& engine, ShellState& state, const ConnectionFields& fields) {
    if (connection_step_blocks(state)) return false;
    const BrokerConnection connection = connection_from_fields(fields);
    // Stored before the step starts, because engine.connect() is handed no fields. A failed or
    // cancelled connect does not put the old connection back.
    engine.settings().set_connection(connection);
    AccountSession session = state.account_session ? state.account_session->copy() : AccountSession{};
    const std::string broker = broker_display_name(connection.broker);
    const bool started = state.network.connection.start(
        "Connecting to " + broker,
        [&engine, session = std::move(session), broker, alpaca = is_alpaca_broker(connection.broker)](
            StepProgress& progress) {
            const ScopedDataFolder folder_guard(engine.folder());
            Cancellation& cancel = progress.cancellation();
            const Result<std::string> connected = engine.connect(&cancel);
            // Cancellation is checked only after a failure, so a connect that succeeds despite a
            // late cancel still counts as connected.
            if (!connected.ok()) {
                // Ended by "Cancel" or because the window closes: nobody's fault.
                if (cancel.cancelled()) return ConnectOutcome{kConnectCancelled, {}};
                // An error "timeout" gives the status line "timeout" and the failure "Connect
                // failed: timeout".
                ConnectOutcome outcome{connected.error(), "Connect failed: " + connected.error()};
                log_error(alpaca ? "ALPACA" : "TRADIER", outcome.failure);
                return outcome;
            }
            if (session.can_call_server()) progress.report("Saving the " + broker + " keys to the vault");
            // Cut short only when the window closes: the keys stay in the desk.
            const RequestCancellationScope vault_cancellable(&cancel);
            return ConnectOutcome{connect_status_line(connected.value(), save_connected_credentials(session, engine)),
                                  {}};
        });
    // The old lines are cleared only once the step has started, so a refused start keeps the last
    // outcome visible.
    if (started) begin_connection_step(state, true);
    return started;
}

bool start_disconnect(Engine& engine, ShellState& state) {
    if (connection_step_blocks(state)) return false;
    const bool started = state.network.connection.start("Disconnecting", [&engine](StepProgress&) {
        engine.stop();
        return ConnectOutcome{"Disconnected", {}};
    });
    if (started) begin_connection_step(state, false);
    return started;
}

CancellableStep cancellable_step(const ShellState& state) {
    // The flag stays set after the connect ends, so busy() is needed as well.
    if (state.connecting && state.network.connection.busy()) return CancellableStep::connect;
    if (state.going_live && state.network.live_switch.busy()) return CancellableStep::going_live;
    return CancellableStep::none;
}

void cancel_step(ShellState& state) {
    switch (cancellable_step(state)) {
        case CancellableStep::connect: state.network.connection.cancel(); break;
        case CancellableStep::going_live: state.network.live_switch.cancel(); break;
        case CancellableStep::none: break;
    }
}

void settle_connection_step(ShellState& state) {
    std::optional<ConnectOutcome> outcome = state.network.connection.take_outcome();
    // Without a new outcome the lines stand. A successful one carries an empty failure, which
    // clears the old one.
    if (!outcome) return;
    state.status_line = std::move(outcome->status_line);
    state.connect_failure = std::move(outcome->failure);
}

bool connection_step_blocks(const ShellState& state) {
    return state.network.connection.busy() || state.network.live_switch.busy() || state.network.vault_keys.busy();
}

std::string connection_progress_line(const ShellState& state, double clock_seconds) {
    std::string line = state.network.connection.progress();
    if (line.empty()) line = state.network.live_switch.progress();
    if (line.empty()) line = state.network.vault_keys.progress();
    // Dots are added only to a non-empty line, so an empty result means no step reports progress.
    if (!line.empty()) line += thinking_dots(clock_seconds);
    return line;
}

}  // namespace kestrune::ui
