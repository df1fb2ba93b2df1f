/*
 * Starts two background steps, one syncing the broker keys and one refreshing the calibration, and
 * follows them from the frame loop. The steps report through the shell state's network slots:
 * settle_vendor_steps() collects the outcomes and vendor_progress_lines() turns the running ones
 * into text. Both steps hold the Engine by reference, so it must outlive them.
 */
#include "ui/vendor_start.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/net/request_failure.h"
#include "foundation/storage/data_folder.h"
#include "services/broker_vault.h"
#include "services/calibration_fetch.h"
#include "ui/text_rules.h"

namespace kestrune::ui {

void start_vendor_steps(Engine& engine, std::shared_ptr<const SharedAccountSession> session,
                        std::string environment_token, ShellState& state) {
    // A null session gives a default AccountSession, and the vault step starts only if
    // can_call_server() holds; the calibration step starts either way.
    const AccountSession copy = session ? session->copy() : AccountSession{};
    if (copy.can_call_server()) {
        static_cast<void>(state.network.vault_keys.start(
            "Fetching the broker keys from the vault at " + url_host_name(copy.base_url),
            [&engine, copy, token = std::move(environment_token)](StepProgress& progress) {
                const ScopedDataFolder folder_guard(engine.folder());
                const RequestCancellationScope cancellable(&progress.cancellation());
                const Status synced = sync_broker_vault(copy, engine, token);
                // A sync cut short by cancellation is not logged as a failure.
                if (!synced.ok() && !progress.cancellation().cancelled()) log_error("VAULT", synced.message());
                return VaultStartOutcome{synced.ok()};
            }));
    }
    static_cast<void>(state.network.calibration.start(
        "Fetching the P(win) calibration from " + url_host_name(engine.market().calibration_origin()),
        [&engine, session = std::move(session)](StepProgress& progress) {
            const ScopedDataFolder folder_guard(engine.folder());
            const RequestCancellationScope cancellable(&progress.cancellation());
            // This refresh comes before the hook is installed, so it still uses the origin; the
            // one after the hook goes through the account server's fetch.
            engine.market().refresh_calibration();
            engine.market().set_calibration_fetch_hook(make_calibration_fetch_hook(session));
            // The session is copied again here, so the progress line reflects the sign-in as it
            // stands after the first refresh.
            const AccountSession signed_in = session ? session->copy() : AccountSession{};
            if (signed_in.can_call_server()) {
                progress.report("Asking " + url_host_name(signed_in.base_url) + " for a newer P(win) calibration");
            }
            engine.market().refresh_calibration();
            return true;
        }));
}

void settle_vendor_steps(ShellState& state) {
    const std::optional<VaultStartOutcome> vault = state.network.vault_keys.take_outcome();
    // The Connection tab fills its fields from the desk when they are unset.
    if (vault && vault->keys_applied) state.connection_fields.reset();
    static_cast<void>(state.network.calibration.take_outcome());
}

std::vector<std::string> vendor_progress_lines(const ShellState& state, double clock_seconds) {
    std::vector<std::string> lines;
    for (std::string line : {state.network.vault_keys.progress(), state.network.calibration.progress()}) {
        // At 0.5 seconds, 0.5 x 2.5 = 1.25 has the whole part 1, so both lines end in "..". A step
        // with no progress text adds no line.
        if (!line.empty()) lines.push_back(line + thinking_dots(clock_seconds));
    }
    return lines;
}

}  // namespace kestrune::ui
