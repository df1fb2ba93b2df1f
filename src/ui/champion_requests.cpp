/*
 * Runs the champion check and download on one shared OffThreadStep. Both are wrapped as a Request
 * and go through start(), so neither can begin while the other runs.
 */
#include "ui/champion_requests.h"

#include <utility>

namespace kestrune::ui {

bool ChampionRequests::start(Request request) {
    // The limits are copied into the closure, so a later set_limits affects only the next request.
    return step_.start({}, [request = std::move(request), limits = limits_](StepProgress& progress) {
        return request(limits, &progress.cancellation());
    });
}

bool ChampionRequests::start_check(Engine& engine, AccountSession session) {
    return start([engine = &engine, session = std::move(session)](const HttpLimits& limits, Cancellation* cancel) {
        return ChampionOutcome(champion_status(session, *engine, limits, cancel));
    });
}

bool ChampionRequests::start_fetch(Engine& engine, AccountSession session) {
    return start([engine = &engine, session = std::move(session)](const HttpLimits& limits, Cancellation* cancel) {
        return ChampionOutcome(fetch_champions(session, *engine, limits, cancel));
    });
}

}  // namespace kestrune::ui
