#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "desk/engine.h"
#include "foundation/result.h"
#include "foundation/time/cancellation.h"
#include "services/account_session.h"
#include "services/champion_sync.h"
#include "services/vendor_limits.h"

// The Settings tab's champion check and download, off the interface thread:
// a server that answers slowly, or with a bundle that takes long to write,
// never freezes the window. One request runs at a time; its outcome waits
// until the tab takes it.
namespace kestrune::ui {

// What a finished request came back with: a check or a download.
using ChampionOutcome = std::variant<Result<ChampionStatus>, Result<ChampionFetchResult>>;

// Interface thread only, except that the worker it starts shares nothing
// with it but the record behind shared_ (every member of which is safe from
// any thread). The worker is joined by shut_down() or the destructor, which
// must run before the Engine it was handed goes.
class ChampionRequests {
public:
    ChampionRequests() = default;
    ~ChampionRequests();
    ChampionRequests(const ChampionRequests&) = delete;
    ChampionRequests& operator=(const ChampionRequests&) = delete;

    // Start a check or a download with a copy of the session; false when a
    // request is running already or after shut_down().
    bool start_check(Engine& engine, AccountSession session);
    bool start_fetch(Engine& engine, AccountSession session);

    // A request is running.
    bool busy() const;
    // The outcome of the last request that ended, once (a later one
    // replaces one not yet taken).
    std::optional<ChampionOutcome> take_outcome();

    // Ends a request in flight and waits for the worker; no outcome is kept
    // after it. Idempotent.
    void shut_down();

    // The bounds of the requests; tests shorten them.
    void set_limits(const HttpLimits& limits) { limits_ = limits; }

private:
    struct Shared {
        mutable std::mutex mutex;
        bool busy = false;                       // guarded by mutex
        bool shut_down = false;                  // guarded by mutex
        std::optional<ChampionOutcome> outcome;  // guarded by mutex
        Cancellation cancel;                     // its own lock
    };
    // The request runs on the worker with the limits and the cancellation.
    using Request = std::function<ChampionOutcome(const HttpLimits&, Cancellation*)>;
    bool start(Request request);

    HttpLimits limits_ = vendor_request_limits();
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::jthread worker_;  // last: joined before the record it uses goes
};

}  // namespace kestrune::ui
