#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "desk/engine.h"
#include "foundation/result.h"
#include "services/account_session.h"
#include "services/champion_sync.h"
#include "services/vendor_limits.h"
#include "ui/off_thread_step.h"

// The Settings tab's champion check and download, off the interface thread:
// a server that answers slowly, or with a bundle that takes long to write,
// never freezes the window. One request runs at a time; its outcome waits
// until the tab takes it.
namespace kestrune::ui {

// What a finished request came back with: a check or a download.
using ChampionOutcome = std::variant<Result<ChampionStatus>, Result<ChampionFetchResult>>;

// Interface thread only; the request runs on the worker of an
// OffThreadStep, joined by shut_down() or the destructor, which must run
// before the Engine it was handed goes.
class ChampionRequests {
public:
    ChampionRequests() = default;
    ChampionRequests(const ChampionRequests&) = delete;
    ChampionRequests& operator=(const ChampionRequests&) = delete;

    // Start a check or a download with a copy of the session; false when a
    // request is running already or after shut_down().
    bool start_check(Engine& engine, AccountSession session);
    bool start_fetch(Engine& engine, AccountSession session);

    // A request is running.
    bool busy() const { return step_.busy(); }
    // The outcome of the last request that ended, once (a later one
    // replaces one not yet taken).
    std::optional<ChampionOutcome> take_outcome() { return step_.take_outcome(); }

    // Ends a request in flight and waits for the worker; no outcome is kept
    // after it. Idempotent.
    void shut_down() { step_.shut_down(); }

    // The bounds of the requests; tests shorten them.
    void set_limits(const HttpLimits& limits) { limits_ = limits; }

private:
    // The request runs on the worker with the limits and the cancellation.
    using Request = std::function<ChampionOutcome(const HttpLimits&, Cancellation*)>;
    bool start(Request request);

    HttpLimits limits_ = vendor_request_limits();
    OffThreadStep<ChampionOutcome> step_;
};

}  // namespace kestrune::ui
