#include "ui/vendor_start.h"

#include "foundation/log.h"
#include "services/broker_vault.h"
#include "services/calibration_fetch.h"

namespace kestrune::ui {

void run_start_vendor_steps(Engine& engine, const std::shared_ptr<const SharedAccountSession>& session,
                            std::string_view environment_token) {
    const AccountSession copy = session ? session->copy() : AccountSession{};
    if (copy.can_call_server()) {
        const Status synced = sync_broker_vault(copy, engine, environment_token);
        if (!synced.ok()) log_error("VAULT", synced.message());
    }
    engine.market().set_calibration_fetch_hook(make_calibration_fetch_hook(session));
    engine.market().refresh_calibration();
}

}  // namespace kestrune::ui
